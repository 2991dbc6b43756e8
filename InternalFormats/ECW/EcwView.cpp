// The library's own ECW view opener: no ECW decoder is built in, so no file opens.
#include "InternalFormats/ECW/EcwView.h"

#include <atomic>

namespace InternalFormats {

EcwView::~EcwView() = default;

EcwViewOpener::~EcwViewOpener() = default;

namespace {

class NoDecoderOpener : public EcwViewOpener {
public:
    bool decodes() const override { return false; }
    EcwView* openView(std::string const&) override { return nullptr; }
};

NoDecoderOpener gNoDecoder;
std::atomic<EcwViewOpener*> gOpener{nullptr};

} // namespace

EcwViewOpener& ecwViewOpener()
{
    EcwViewOpener* opener = gOpener.load();
    return opener != nullptr ? *opener : gNoDecoder;
}

EcwViewOpener* setEcwViewOpener(EcwViewOpener* opener)
{
    EcwViewOpener* previous = gOpener.exchange(opener);
    return previous != nullptr ? previous : &gNoDecoder;
}

} // namespace InternalFormats
