// The process-wide table of key providers.
#include "mrsid/lt_keyProviderRegistry.h"

#include <map>
#include <mutex>
#include <vector>

namespace DororoDire {

namespace {

class KeyProviderRegistryImp {
public:
    std::mutex mutex;
    std::map<KeyProvider::LOCK_TYPE, KeyProviderPtr> providers;
};

KeyProvider* addressOf(KeyProviderPtr const& provider)
{
    return provider.isNull() ? nullptr : &provider[0];
}

// Never destroyed: delegates held by static objects may unregister during the process's exit.
KeyProviderRegistryImp& registry()
{
    static KeyProviderRegistryImp* const imp = new KeyProviderRegistryImp;
    return *imp;
}

} // namespace

KeyProviderPtr KeyProviderRegistry::create(KeyProvider::LOCK_TYPE type)
{
    KeyProviderRegistryImp& imp = registry();
    std::lock_guard<std::mutex> guard(imp.mutex);
    auto const found = imp.providers.find(type);
    return found == imp.providers.end() ? KeyProviderPtr() : found->second;
}

void KeyProviderRegistry::add(KeyProviderPtr const& provider)
{
    KeyProvider* const p = addressOf(provider);
    if (p == nullptr)
        throw LTUtilException(LT_STS_UTIL_NullPointer);
    KeyProvider::LOCK_TYPE const type = p->getLockType();
    // Released after the lock is let go: the replaced provider's destructor may unregister.
    KeyProviderPtr replaced;
    {
        KeyProviderRegistryImp& imp = registry();
        std::lock_guard<std::mutex> guard(imp.mutex);
        KeyProviderPtr& entry = imp.providers[type];
        replaced = entry;
        entry = provider;
    }
}

void KeyProviderRegistry::remove(KeyProvider const* provider)
{
    if (provider == nullptr)
        return;
    // Declared before the guard, so released after the lock is let go: a provider's destructor
    // may unregister.
    std::vector<KeyProviderPtr> removed;
    KeyProviderRegistryImp& imp = registry();
    std::lock_guard<std::mutex> guard(imp.mutex);
    // A provider whose type changed after it was added may stand under two types.
    for (auto entry = imp.providers.begin(); entry != imp.providers.end();) {
        if (addressOf(entry->second) == provider) {
            removed.push_back(entry->second);
            entry = imp.providers.erase(entry);
        } else {
            ++entry;
        }
    }
}

} // namespace DororoDire
