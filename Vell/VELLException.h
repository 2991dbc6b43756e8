#ifndef VELL_VELLEXCEPTION_H
#define VELL_VELLEXCEPTION_H

#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// Base of every exception of the library. Exceptions are thrown as pointers to heap objects;
// the catcher reads them and deletes them.
class VELLException {
public:
    VELLException();
    explicit VELLException(StringBuffer const& message);
    VELLException(VELLException const& other);
    VELLException& operator=(VELLException const&) = delete;
    virtual ~VELLException();

    virtual StringBuffer const& getMessage() const;

protected:
    StringBuffer mMessage;
};

} // namespace Vell

// Declares an exception subclass of the common shape: a nested ExceptionType with the given
// enumerators, the type stored at construction and returned by getExceptionType.
#define VELL_DECLARE_EXCEPTION(Name, ...)                                                            \
    class Name : public ::Vell::VELLException {                                                      \
    public:                                                                                          \
        enum ExceptionType : std::int32_t { __VA_ARGS__ };                                           \
        Name(::Vell::StringBuffer const& message, ExceptionType type);                               \
        Name(Name const& other);                                                                     \
        ~Name() override;                                                                            \
        virtual ExceptionType getExceptionType() const;                                              \
                                                                                                     \
    private:                                                                                         \
        ExceptionType mType;                                                                         \
    }

// Defines the members declared by VELL_DECLARE_EXCEPTION; the copy holds message and type.
#define VELL_DEFINE_EXCEPTION(Name)                                                                  \
    Name::Name(::Vell::StringBuffer const& message, ExceptionType type)                              \
        : ::Vell::VELLException(message), mType(type) {}                                             \
    Name::Name(Name const& other) : ::Vell::VELLException(), mType(other.mType)                      \
    {                                                                                                \
        mMessage = other.mMessage;                                                                   \
    }                                                                                                \
    Name::~Name() = default;                                                                         \
    Name::ExceptionType Name::getExceptionType() const { return mType; }

namespace Vell {

VELL_DECLARE_EXCEPTION(SystemException, kInvalidPageVolume = 2);

VELL_DECLARE_EXCEPTION(VELLSettingsException, kImagesAlreadyLoaded = 0);

} // namespace Vell

#endif
