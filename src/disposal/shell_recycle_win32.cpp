// The shell's ways to the recycle bin. IFileOperation runs on this thread,
// which COM is set up for once, as a single-threaded apartment; the sink of
// its progress lives on the caller's stack for the one operation.
#include "disposal/shell_recycle_win32.h"

#include <sherrors.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cwctype>
#include <string>
#include <string_view>

#include "platform/files_win32.h"

namespace brelvanto {
namespace {

// A COM interface pointer, released when it goes out of scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (pointer_) pointer_->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  // Where a call that hands out a new reference puts it; only on an empty one.
  T** put() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

// COM's set-up on this thread, once: S_OK or S_FALSE when it is ready.
HRESULT com_ready() {
  static const HRESULT ready =
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return ready;
}

// What a failure to set up the file operation means.
ShellOutcome setup_failed(HRESULT result) {
  return {lacks_file_operation(result) ? ShellAnswer::unavailable : ShellAnswer::unusable, result};
}

// Hears the deletion of the one item: stops it when the shell would delete
// the item for good, and keeps what the shell said afterwards.
class DeletionSink final : public IFileOperationProgressSink {
 public:
  bool refused = false;
  bool heard = false;     // the shell reported the deletion
  HRESULT result = S_OK;  // its result
  bool bin_item = false;  // the bin received an item for it
  std::wstring bin_path;  // that item's path, where it has one

  // The shell sets this flag only for an item its bin can take; any other it
  // would delete for good.
  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    refused = true;
    return E_ABORT;
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT deleted,
                                           IShellItem* created) override {
    heard = true;
    result = deleted;
    bin_item = created != nullptr;
    PWSTR path = nullptr;
    if (created != nullptr && SUCCEEDED(created->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      bin_path = path;
      ::CoTaskMemFree(path);
    }
    return S_OK;
  }

  // Lives on the caller's stack, longer than the operation holds it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IFileOperationProgressSink)) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                        IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO is the classic record's
// 0x54; an operation of its own also needs FOF_NOERRORUI to show no error
// window, and FOFX_RECYCLEONDELETE says outright that a delete recycles.
constexpr DWORD kOperationFlags =
    FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI | FOFX_RECYCLEONDELETE;

// True when the shell's item `item` is the file `file` itself, asked of the
// file system. Where the file system tells no identity, the item's path must
// be `plain`, letter for letter but for case.
bool names_the_file(IShellItem* item, const std::wstring& plain, const FileIdentity& file) {
  PWSTR landed = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &landed))) return false;
  std::wstring path(landed);
  ::CoTaskMemFree(landed);
  if (!file.known()) {
    return ::CompareStringOrdinal(path.c_str(), -1, plain.c_str(), -1, TRUE) == CSTR_EQUAL;
  }
  FileResult<HandleFacts> found = facts_of_name(path);
  return found && found->stamp.identity() == file;
}

}  // namespace

std::wstring volume_named_by_guid(const std::wstring& long_path) {
  constexpr std::wstring_view kVolume = L"\\\\?\\Volume{";
  if (long_path.size() < kVolume.size() ||
      ::CompareStringOrdinal(long_path.c_str(), static_cast<int>(kVolume.size()), kVolume.data(),
                             static_cast<int>(kVolume.size()), TRUE) != CSTR_EQUAL) {
    return {};
  }
  std::size_t close = long_path.find(L"}\\", kVolume.size());
  return close == std::wstring::npos ? std::wstring() : long_path.substr(0, close + 2);
}

std::optional<std::wstring> shell_form(const std::wstring& long_path, const std::wstring& mount) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  if (long_path.rfind(kLong, 0) != 0) return long_path;
  if (long_path.rfind(kUnc, 0) == 0) return L"\\\\" + long_path.substr(kUnc.size());
  // "\\?\C:\..." is the drive's path as it is.
  std::wstring rest = long_path.substr(kLong.size());
  if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' && std::iswalpha(rest[0])) {
    return rest;
  }
  // The shell knows a volume by where it is mounted, not by its GUID.
  std::wstring volume = volume_named_by_guid(long_path);
  if (volume.empty() || mount.empty()) return std::nullopt;
  return mount + long_path.substr(volume.size());
}

std::optional<DWORD> windows_error_of(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return HRESULT_CODE(result);
  switch (result) {
    case COPYENGINE_E_ACCESS_DENIED_SRC:
    case COPYENGINE_E_REQUIRES_ELEVATION:
      return ERROR_ACCESS_DENIED;
    case COPYENGINE_E_SHARING_VIOLATION_SRC:
      return ERROR_SHARING_VIOLATION;
    case COPYENGINE_E_PATH_TOO_DEEP_SRC:
      return ERROR_FILENAME_EXCED_RANGE;
    case COPYENGINE_E_DISK_FULL:
      return ERROR_DISK_FULL;
    case COPYENGINE_E_PATH_NOT_FOUND_SRC:
      return ERROR_PATH_NOT_FOUND;
    default:
      return std::nullopt;
  }
}

ShellOutcome answer_of(const ShellReport& report) {
  if (report.performed == E_NOTIMPL && !report.heard) return {ShellAnswer::unavailable};
  if (report.refused) return {ShellAnswer::refused, report.performed};
  if (report.heard && FAILED(report.deleted)) return {ShellAnswer::not_recycled, report.deleted};
  if (FAILED(report.performed)) return {ShellAnswer::not_recycled, report.performed};
  if (report.heard && report.bin_item && !report.aborted) return {ShellAnswer::recycled};
  // A success that names no failure: the item was skipped, or ignored.
  return {ShellAnswer::not_recycled, report.heard ? report.deleted : report.performed};
}

bool lacks_file_operation(HRESULT result) {
  return result == E_NOTIMPL || result == REGDB_E_CLASSNOTREG ||
         result == CLASS_E_CLASSNOTAVAILABLE;
}

ShellOutcome recycle_through_file_operation(const std::wstring& plain, const FileIdentity& file) {
  if (HRESULT com = com_ready(); FAILED(com)) return setup_failed(com);
  DeletionSink sink;
  ComRef<IFileOperation> operation;
  if (HRESULT created = make_file_operation(operation.put()); FAILED(created)) {
    return setup_failed(created);
  }
  // A system whose operation is a stub says so before anything is done; a
  // version that does not know FOFX_RECYCLEONDELETE recycles on
  // FOF_ALLOWUNDO alone, and the sink still stops a deletion for good.
  HRESULT set = operation->SetOperationFlags(kOperationFlags);
  if (FAILED(set) && !lacks_file_operation(set)) {
    set = operation->SetOperationFlags(kOperationFlags & ~FOFX_RECYCLEONDELETE);
  }
  if (FAILED(set)) return setup_failed(set);
  ComRef<IShellItem> item;
  HRESULT parsed = ::SHCreateItemFromParsingName(plain.c_str(), nullptr, IID_PPV_ARGS(item.put()));
  if (FAILED(parsed)) return {ShellAnswer::not_recycled, parsed};
  // The shell looks each folder up by itself and may land elsewhere than the
  // checked name (a folder shortcut, a name it trims): only that very file
  // is handed over.
  if (!names_the_file(item.get(), plain, file)) return {ShellAnswer::refused};
  DWORD cookie = 0;
  HRESULT advised = operation->Advise(&sink, &cookie);
  if (FAILED(advised)) return setup_failed(advised);
  HRESULT queued = operation->DeleteItem(item.get(), nullptr);
  ShellReport report;
  report.performed = SUCCEEDED(queued) ? operation->PerformOperations() : queued;
  operation->Unadvise(cookie);
  // The shell may return a success even where it stopped or skipped the
  // item; only this flag tells. A flag it cannot give counts as set.
  BOOL aborted = FALSE;
  report.aborted = SUCCEEDED(queued) &&
                   (FAILED(operation->GetAnyOperationsAborted(&aborted)) || aborted != FALSE);
  report.refused = sink.refused;
  report.heard = sink.heard;
  report.deleted = sink.result;
  report.bin_item = sink.bin_item;
  ShellOutcome outcome = answer_of(report);
  if (outcome.answer == ShellAnswer::recycled) outcome.bin_item = sink.bin_path;
  return outcome;
}

void recycle_through_shell_call(const std::wstring& plain) {
  std::wstring list = plain;
  list.push_back(L'\0');  // the shell's list ends with an empty entry
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = list.c_str();
  operation.pTo = nullptr;
  // The classic 0x54, and no error window: one would wait for a click while
  // interrupts are held.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = nullptr;
  ::SHFileOperationW(&operation);
}

namespace {

// A DWORD value of the registry under `root`, if it is there.
std::optional<DWORD> setting(HKEY root, const std::wstring& key, const wchar_t* value) {
  DWORD data = 0;
  DWORD size = sizeof data;
  if (::RegGetValueW(root, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

// The key of the drive's own settings, kept under its volume GUID "{...}";
// empty where the volume tells no GUID.
std::wstring drive_key(const std::wstring& volume) {
  wchar_t name[MAX_PATH] = {};
  if (!::GetVolumeNameForVolumeMountPointW(volume.c_str(), name, MAX_PATH)) return {};
  std::wstring guid(name);
  std::size_t open = guid.find(L'{');
  std::size_t close = guid.find(L'}');
  if (open == std::wstring::npos || close == std::wstring::npos || close < open) return {};
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
         guid.substr(open, close - open + 1);
}

// The smaller of two settings, where either is set.
std::optional<DWORD> stricter(std::optional<DWORD> a, std::optional<DWORD> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

}  // namespace

bool settings_refuse(const BinSettings& settings, std::uint64_t size) {
  if (settings.nuke_on_delete.value_or(0) != 0 || settings.user_no_recycle.value_or(0) != 0 ||
      settings.machine_no_recycle.value_or(0) != 0) {
    return true;
  }
  constexpr std::uint64_t kMiB = 1 << 20;
  if (settings.max_capacity && size > *settings.max_capacity * kMiB) return true;
  std::optional<DWORD> percent =
      stricter(settings.user_size_percent, settings.machine_size_percent);
  if (!percent || !settings.drive_bytes) return false;
  constexpr DWORD kWhole = 100;
  return size > *settings.drive_bytes / kWhole * std::min(*percent, kWhole);
}

BinSettings bin_settings_of(const std::wstring& volume) {
  const std::wstring policy = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  BinSettings settings;
  settings.user_no_recycle = setting(HKEY_CURRENT_USER, policy, L"NoRecycleFiles");
  settings.machine_no_recycle = setting(HKEY_LOCAL_MACHINE, policy, L"NoRecycleFiles");
  settings.user_size_percent = setting(HKEY_CURRENT_USER, policy, L"RecycleBinSize");
  settings.machine_size_percent = setting(HKEY_LOCAL_MACHINE, policy, L"RecycleBinSize");
  if (std::wstring drive = drive_key(volume); !drive.empty()) {
    settings.nuke_on_delete = setting(HKEY_CURRENT_USER, drive, L"NukeOnDelete");
    settings.max_capacity = setting(HKEY_CURRENT_USER, drive, L"MaxCapacity");
  }
  ULARGE_INTEGER total{};
  if (::GetDiskFreeSpaceExW(volume.c_str(), nullptr, &total, nullptr)) {
    settings.drive_bytes = total.QuadPart;
  }
  return settings;
}

bool bin_answers(const std::wstring& volume) {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  return SUCCEEDED(::SHQueryRecycleBinW(volume.c_str(), &info));
}

}  // namespace brelvanto
