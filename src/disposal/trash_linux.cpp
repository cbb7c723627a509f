// The trash on Linux: the freedesktop.org trash through GIO, called
// synchronously on the local file system, with no desktop session, D-Bus or
// main loop involved. GIO puts a file in the home trash when it lives on the
// same file system, and otherwise in a trash at the top of its own.
#include "disposal/trash.h"

#include <gio/gio.h>

namespace brelvanto {

FileResult deltorecyclebin(const NativePath& filename) {
  GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), filename.c_str());
  GError* error = nullptr;
  bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};

  FileResult why{FileFailure::no_trash, {}};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    why.failure = FileFailure::missing;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_READ_ONLY)) {
    why.failure = FileFailure::denied;
  }
  if (error != nullptr) g_error_free(error);
  return why;
}

}  // namespace brelvanto
