// The process-wide table of key providers, one per lock type, that locked images ask for keys.
#ifndef DORORODIRE_LT_KEYPROVIDERREGISTRY_H
#define DORORODIRE_LT_KEYPROVIDERREGISTRY_H

#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_utilSmartPointer.h"

namespace DororoDire {

typedef LTUtilSmartPointer<KeyProvider, false> KeyProviderPtr;

// The table is made on first use, once even when threads race for it, and lives to the end of
// the process. It holds each provider through the shared pointer it was given, so a provider
// lives as long as the table or any caller of create still holds it. Its own lock guards the
// table only: providers are called outside it.
class KeyProviderRegistry {
public:
    // The provider registered for the type, or a null pointer.
    static KeyProviderPtr create(KeyProvider::LOCK_TYPE type);
    // Replaces (and releases) the provider of the new one's lock type; adding the provider that
    // is registered already changes nothing. A null provider throws LTUtilException with 3001.
    static void add(KeyProviderPtr const& provider);
    // Drops the provider wherever it is registered, found by its address alone: a provider that
    // another has replaced may be gone already and is never called.
    static void remove(KeyProvider const* provider);
};

} // namespace DororoDire

#endif
