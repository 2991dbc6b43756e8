// The context of one XML parse: the errors its handlers record while parsing goes on.
#ifndef ZEB_PLATFORM_ZEBCONTEXT_H
#define ZEB_PLATFORM_ZEBCONTEXT_H

#include "platform/ZebDisposable.h"

#include <vector>

class ZebException;

class ZebContext : public ZebDisposable {
public:
    static ZebContext* Create();

    // Keeps a reference to the error; null is ignored.
    void AddError(ZebException* error);
    int GetErrorCount() const { return static_cast<int>(m_errors.size()); }
    // The error, still owned by the context; null for an index out of range.
    ZebException* GetError(int index) const;

private:
    ZebContext() = default;
    ~ZebContext() override;

    std::vector<ZebException*> m_errors;
};

#endif
