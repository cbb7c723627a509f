// On Windows the overlapped reader serves where its completion port can be
// made (search/reading_overlapped_win32.cpp), the plain one otherwise; the
// census's status calls are plain calls either way.
#include "search/reading.h"

#include "platform/files_win32.h"
#include "search/reading_overlapped_win32.h"

#include <windows.h>

namespace brelvanto {

std::optional<EntryStatus> plain_status_in(const LookupFolder& folder, const NativePath& name) {
  NativeHandle handle = open_for_attributes(joined(*folder.path, name));
  if (!handle) return std::nullopt;
  FileResult<HandleFacts> facts = facts_of(handle.get());
  // A file whose content is elsewhere is never read: it is as unreadable.
  if (!facts || content_elsewhere(facts->attributes)) return std::nullopt;
  return EntryStatus{(facts->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, facts->stamp.size};
}

std::unique_ptr<BatchReader> make_batch_reader() {
  return make_batch_reader(::CreateIoCompletionPort);
}

}  // namespace brelvanto
