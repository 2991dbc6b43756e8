// The context of one XML parse.
#include "platform/ZebContext.h"

#include "platform/ZebException.h"

// Collects errors, holding one counted reference to each from AddError until the context is
// destroyed.
ZebContext* ZebContext::Create() { return new ZebContext(); }

ZebContext::~ZebContext()
{
    for (ZebException* error : m_errors)
        error->Release();
}

void ZebContext::AddError(ZebException* error)
{
    if (error == nullptr)
        return;
    // Room is made first: if allocation throws, no reference has been taken yet that would leak.
    m_errors.reserve(m_errors.size() + 1);
    error->AddRef();
    m_errors.push_back(error);
}

ZebException* ZebContext::GetError(int index) const
{
    if (index < 0 || index >= GetErrorCount())
        return nullptr;
    return m_errors[static_cast<std::size_t>(index)];
}
