#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The user's Trash, as the freedesktop Trash specification lays it out, so file managers list, restore and
// empty what the program puts there.
namespace korvista::platform {

struct TrashOutcome {
    bool moved = false;
    std::filesystem::path trashedPath;  // where the item now lies (in the Trash's "files" folder)
    std::string error;                  // why it was not moved; empty when it was
};

// Moves a file or folder into the Trash by renaming it, never by copying: an item on the home folder's
// file system goes to $XDG_DATA_HOME/Trash (default ~/.local/share/Trash); an item on another file system
// to that file system's "$topdir/.Trash/$uid" when the administrator made a sticky, non-link
// "$topdir/.Trash", else to "$topdir/.Trash-$uid". Its ".trashinfo" (original path, deletion date) is created
// first and exclusively, under a name free in both folders, and removed again when the rename fails. Symbolic
// links are moved as links.
TrashOutcome moveToTrash(const std::filesystem::path& item);

// The same for an item that must lie beneath `base`: the item's folder is opened from `base` with no symbolic
// link followed on the way (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS) and the item renamed out of
// that open folder, so a folder swapped for a link after the caller checked the path cannot redirect the
// move. `base` itself, and anything outside it, is refused.
TrashOutcome moveToTrash(const std::filesystem::path& base, const std::filesystem::path& item);

// Puts an item `moveToTrash(base, item)` moved back where it was, reached again beneath `base` the same way,
// and removes its ".trashinfo" (in the "info" folder beside "files"). Refused, with the reason, when
// something else has taken its name meanwhile: the item then stays in the Trash, from where it can be
// restored. Nothing when it is back.
std::optional<std::string> putBack(const std::filesystem::path& base, const std::filesystem::path& item,
                                   const TrashOutcome& moved);

// The home Trash folder: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when the variable is unset or not
// absolute.
std::filesystem::path homeTrash();

}  // namespace korvista::platform
