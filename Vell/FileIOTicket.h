#ifndef VELL_FILEIOTICKET_H
#define VELL_FILEIOTICKET_H

#include <cstdint>

namespace Vell {

// The ticket of one asynchronous file transfer from the run time. The caller redeems it (waits
// for the transfer) and then gives it back with RunTimeInterface::releaseIOTicket. Failures show
// in status and error, never as exceptions.
class FileIOTicket {
public:
    enum FileIOError : std::int32_t {
        kNoError = 0,
        kFileNotOpen = 1,      // the handle is not in the run time's file table
        kInvalidRequest = 2,   // the request was refused as invalid
        kSystemError = 4       // any other failure, at submission or at completion
    };

    enum Status : std::int32_t {
        kFailed = 0,
        kCompleted = 1,
        kSubmitted = 2         // submitted and not yet redeemed
    };

    virtual ~FileIOTicket() = default;

    // Non-zero while the ticket carries a request, 0 when it is free.
    virtual int result() = 0;
    // Waits (without a time limit; the argument is not used) and reports success.
    virtual bool redeem(int timeout) = 0;
    // Asks the system to cancel the request.
    virtual void abandon() = 0;
    virtual int status() = 0;
    virtual FileIOError error() = 0;
};

} // namespace Vell

#endif
