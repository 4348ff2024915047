/*
 * Parses the user's folder settings from a text and from a config folder, with the home folder
 * passed in so that results do not depend on the machine. Every folder starts from its usual
 * English name, and only a well-formed line replaces it.
 */
#include <gtest/gtest.h>

#include "Platform/Desktop/UserDirs.hpp"

using namespace korvista::platform;

TEST(UserDirs, ReadsHomeRelativeAndAbsoluteFoldersAndKeepsTheUsualNamesOtherwise) {
    const auto dirs = parseUserDirs(R"(# This file is written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Schreibtisch"
XDG_DOWNLOAD_DIR="$HOME/Downloads/"
XDG_DOCUMENTS_DIR="/data/al/Dokumente"
XDG_VIDEOS_DIR="$HOME/Meine \"Filme\""
XDG_MUSIC_DIR="$HOME"
XDG_PICTURES_DIR="Bilder"
XDG_TEMPLATES_DIR=$HOME/Vorlagen
XDG_PUBLICSHARE_DIR="$HOMEOffen"
)",
                                    "/home/al");
    EXPECT_EQ(dirs.desktop, "/home/al/Schreibtisch");
    // The trailing slash of the value is dropped.
    EXPECT_EQ(dirs.download, "/home/al/Downloads");
    EXPECT_EQ(dirs.documents, "/data/al/Dokumente");
    EXPECT_EQ(dirs.videos, "/home/al/Meine \"Filme\"");
    EXPECT_EQ(dirs.music, "/home/al");  // the desktop's way of switching a folder off
    // A relative, unquoted or malformed value names nothing: the usual folder stays.
    EXPECT_EQ(dirs.pictures, "/home/al/Pictures");
    EXPECT_EQ(dirs.templates, "/home/al/Templates");
    // In "$HOMEOffen" no slash follows $HOME, so the value is not taken as a folder in the home.
    EXPECT_EQ(dirs.publicShare, "/home/al/Public");
}

TEST(UserDirs, MissingFileGivesTheUsualFolders) {
    const auto dirs = readUserDirs("/home/al", "/nonexistent/config");
    // The expected values are matched by position, so this list must follow the member order of
    // UserDirs.
    EXPECT_EQ(dirs,
              (UserDirs{"/home/al/Desktop", "/home/al/Downloads", "/home/al/Documents", "/home/al/Music",
                        "/home/al/Pictures", "/home/al/Public", "/home/al/Templates", "/home/al/Videos"}));
}
