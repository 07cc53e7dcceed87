#pragma once
// Writing a file all or nothing: the new bytes go to a hidden file beside the one chosen, which
// is flushed to disk and then renamed over it, so a full disk, a failed write or a kill leaves
// the chosen path as it was (the whole old file, or no file) or holding the whole new one.

#include <filesystem>
#include <string_view>

namespace morvale {

// Creates `path` or replaces the file there with exactly `content`; through a symbolic link,
// the file the link points to is replaced and the link stays; anything there but a regular file
// (a folder, a pipe, a socket, a device) is refused. A private file is readable and writable by
// the user alone; any other keeps the mode of the file it replaces, or gets the usual mode of a
// new file. `kind` (lower-case letters) names the temporary file, which a later call in the
// same folder removes if a killed writer left it behind. Returns false, with the path untouched
// and no file added, when any step fails (a folder that cannot be flushed after the rename is
// the one exception: the new file is in place but may not last a power cut).
// Safe to call from several threads and processes at once, also on the same folder.
bool replace_file(const std::filesystem::path& path, std::string_view content,
                  std::string_view kind, bool private_file);

}  // namespace morvale
