// A folder shown through a FUSE file system of the tests' own, served by a process the test starts,
// that acts as file systems beyond a local disk do (rclone, sshfs, SMB shares), each quirk switched
// on alone.
#ifndef VELL_TESTS_QUIRKYFOLDER_H
#define VELL_TESTS_QUIRKYFOLDER_H

#include <memory>
#include <string>

namespace VellTest {

// How the folder's file system acts beyond a local disk's.
struct Quirks {
    // The last close (FUSE flush) of a handle that wrote sets the file's modification time to the
    // time of that close in whole seconds (nanoseconds 0), as rclone and an SMB share set it after a
    // write.
    bool timesAtClose = false;
    // Every time is kept and given in whole seconds (nanoseconds 0), as sshfs, fuse2fs or exFAT
    // through FUSE.
    bool wholeSeconds = false;
    // A change of access time only (touch -a, utimensat with UTIME_OMIT for the modification time) or
    // of the mode (chmod) also sets the modification time to now, in whole seconds, as sshfs does.
    bool accessMovesModification = false;
    // A file open through the folder cannot be renamed, renamed over, or removed: EBUSY, as an SMB
    // share answers.
    bool busyWhileOpen = false;
    // Once the kernel forgets a node nothing holds (as it reclaims memory; forgetUnusedNodes), the
    // file is numbered anew at its next lookup: another FUSE node, so another file handle, and
    // another inode number, as sshfs numbers files (libfuse keeping no forgotten node, without
    // use_ino). A listing gives every entry inode number 0xffffffff (unknown), as sshfs does.
    bool forgetsNodes = false;
    // A file removed or renamed over while open for writing comes back under the name it had as
    // its last descriptor is closed, holding its bytes as they are then (as a new file, another
    // inode number), as rclone's mount without a cache (--vfs-cache-mode off) uploads a file as it
    // is closed: over a file renamed onto that name meanwhile. A file open only to read stays gone.
    bool bringsBackRemoved = false;
    // The kernel forgets a file's node (anything but a folder's) the moment its last open
    // descriptor is closed, as it may whenever it reclaims memory once nothing holds the node: the
    // file is numbered anew at its next look, another inode number, as exFAT through FUSE, sshfs,
    // smbnetfs and mergerfs number a file whose node was forgotten; and so is one forgetUnusedNodes
    // made the kernel forget. Held open, a file keeps its number, for every descriptor and name of
    // it (fstat, stat, a hard link's). Between its last release and its next open it keeps the
    // number its first look gave it: a descriptor opened with O_PATH, which holds the kernel's node
    // but reaches no server, cannot be told from none, and must see the number the name has. A
    // folder keeps its number, as the kernel holds it while anything below it is held. The file
    // handle (name_to_handle_at, which FUSE makes of the kernel's node id) stays: only the inode
    // number changes, the one an identity check compares first. With forgetsNodes too, files are
    // numbered so, and a folder anew once forgetUnusedNodes made the kernel forget it.
    bool forgetsUnheld = false;
    // A file's inode number is its name's, as rclone's mount numbers files: a hash of its path in
    // the folder (64-bit FNV-1a with the top bit set: never 0 nor a folder's number, a folder
    // keeping its own), so that another file put at a name has the number the one before it had
    // there. Held open, a file keeps the number of the name it was opened or created under (its
    // first, when open by several), also once removed or renamed away, through every descriptor and
    // name of it, until its last descriptor is closed; from then on a look gives the number of the
    // name it has. (FUSE asks by node: an fstat and a look by name at a held file cannot be told
    // apart.) A listing gives the numbers looks give. Each file still has a FUSE node, so a file
    // handle, of its own. With forgetsNodes or forgetsUnheld too, names give the numbers:
    // forgetsUnheld changes nothing then, forgetsNodes only the nodes, and so the file handles.
    bool numbersByName = false;
    // A file written uploads after its close, as rclone's mount without a cache uploads a file once
    // its last handle to write it is closed, and opens none not uploaded yet. From the release of
    // the last handle open to write a file that one of them created, emptied (O_TRUNC) or wrote,
    // for uploadMilliseconds, the file uploads (an empty one too): it is out of the backing folder
    // (the remote), and an open of it, or a truncate by name, answers ENOENT (as rclone does once
    // its own wait for the upload runs out), while looks find it and listings show it, with its
    // bytes as at that release (a change of its mode, owner, times or extended attributes goes with
    // it). Its name may be removed (gone from the folder at once) or renamed (over a file, which
    // goes at once); but as the delay ends, its bytes land in the backing folder under the name it
    // had at that release, however it was removed or renamed meanwhile (a name it was renamed to is
    // left empty), over whatever has that name then, in folders made anew if they went; from then
    // on it opens as any file. An upload lands whether requests come or not; one not landed when
    // the folder is unmounted is lost. A folder that shows an uploading file is not empty (rmdir:
    // ENOTEMPTY); an exchange (RENAME_EXCHANGE) with one answers EINVAL. With bringsBackRemoved, a
    // file removed or renamed over while open to write uploads so under the name it had, rather
    // than coming back as it is closed. Meets every other quirk.
    bool uploadsAfterClose = false;
    // How long an upload takes (uploadsAfterClose).
    int uploadMilliseconds = 500;
    // A descriptor held open is served by its name, as rclone's mount with a cache
    // (--vfs-cache-mode writes or full) keeps what it caches of a file by the file's path: once
    // another file stands at the name the descriptor was opened or created under (its file removed
    // or renamed over, and another made or renamed there), reads, writes, fstat and ftruncate
    // through it reach that file; while the name holds none, its own. The name follows renames
    // through the folder of the file or of a folder above it, as rclone moves its cache item with
    // them, but not a change made on the backing folder alone. fstat asks by node: it answers as
    // the node's first descriptor. Each file keeps its FUSE node, so its file handle: the
    // descriptor's and the name's differ once another file stands there. Files open with direct
    // I/O, so that no page the kernel kept answers in the server's place (a shared map of one
    // fails: ENODEV). With numbersByName a descriptor reaching another file gives that file's
    // number, its name's. With uploadsAfterClose a file uploading is not at its name yet: a
    // descriptor reaches its own until that one lands; what it writes to another file is in that
    // file at once and starts no upload. bringsBackRemoved, rclone without a cache, brings the
    // removed file back as it is closed, over the file it reached.
    bool servesHeldByName = false;
};

// Anything else passes through to the backing folder: its errors, owners, modes, extended
// attributes and inode numbers (but for forgetsNodes, forgetsUnheld and numbersByName). The kernel
// asks the server on every look (no attribute or name is cached), so a change of time shows at
// once; but for forgetsNodes, a file keeps its FUSE node, and so its file handle, while it exists.
// A file removed or renamed over while open leaves the backing folder at once and still answers
// through its descriptors (fstat too), as on a local disk, but for servesHeldByName. Under
// busyWhileOpen a folder holding an open file cannot be renamed either, as on an SMB share.
class QuirkyFolder {
public:
    // Mounts a FUSE file system at `mountPoint` (an existing empty folder) showing `backing` (an
    // existing folder) with `quirks`, served by a process forked for it, which is killed as this
    // process ends, however it ends, so that nothing waits on it. Mount only in a forked child with
    // a mount namespace of its own (PrivateMountChild.h, exitCodeWithOwnMounts), so that the mount
    // goes with the child. Throws nothing: mounted() tells whether it
    // stands.
    QuirkyFolder(std::string backing, std::string mountPoint, Quirks quirks);
    // Stops the server and unmounts, also while files on the folder are still open (they answer
    // ENOTCONN from then on).
    ~QuirkyFolder();
    QuirkyFolder(QuirkyFolder const&) = delete;
    QuirkyFolder& operator=(QuirkyFolder const&) = delete;

    bool mounted() const;
    // Why it is not mounted ("" when it is).
    std::string const& reason() const;

private:
    class Server;
    std::unique_ptr<Server> mServer;
    std::string mReason;
};

// Makes the kernel forget, as it does when it reclaims memory, the nodes of what is under `folder`
// (on a QuirkyFolder) and nothing holds: no descriptor is open through the folder on it or below
// it. The server drops the kernel's entries of those names (FUSE notifications, which reach that
// mount alone), then this waits until the kernel's forgets have reached it. "" once done, or why
// not. Call it while no other process is at work on the folder: the server answers one request at
// a time, and a name under `folder` being looked up meanwhile would hold it.
std::string forgetUnusedNodes(std::string const& folder);

// uploadsAfterClose: waits until the server of `folder` (on a QuirkyFolder) has no upload pending,
// every upload it started having landed, at most until 10 s past the time the last one pending at
// the call is due; "" once none is, or why not. The server tells when the last is due, and this
// sleeps until then. An upload starts at the release of a file's last handle that wrote it, which
// the kernel queues before close() returns, ahead of this call's request: a file closed before the
// call, by this process or another, is waited for. From the mounting process or its children.
std::string uploadsLanded(std::string const& folder);

// uploadsAfterClose: how many opens the server of `folder` (on a QuirkyFolder) has answered ENOENT
// because the file was uploading, since it was mounted, whoever asked; -1, errno set, where it
// cannot be asked (ENODATA or ENOTSUP: not on a QuirkyFolder).
long opensRefusedForUploads(std::string const& folder);

} // namespace VellTest

#endif
