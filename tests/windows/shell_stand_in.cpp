// A stand-in for the shell's file operation object, in the program the
// Windows tests run under Wine (brelvanto_paused.exe) only. Wine's own object
// does nothing, so the path real Windows takes would never run; this one
// plays, on real files, what the shell does with one item handed to
// DeleteItem, in the order its progress sink hears it, and with the flags it
// was given: a delete recycles only where FOF_ALLOWUNDO or
// FOFX_RECYCLEONDELETE asks it to (PreDeleteItem with
// TSF_DELETE_RECYCLE_IF_POSSIBLE), and is otherwise announced as a deletion
// for good and done so; without FOF_NOCONFIRMATION the shell would ask, and
// without FOF_NOERRORUI it would show an error, in a window nobody here
// answers, which plays as the user cancelling. The test names the part to
// play in BRELVANTO_SHELL_PLAYS:
//
//   recycles       the bin takes the file: moved into the folder
//                  BRELVANTO_SHELL_BIN, PostDeleteItem with its new item
//   old-flags      the same, on a version that refuses FOFX_RECYCLEONDELETE
//   would-destroy  the bin cannot take it: PreDeleteItem without the flag
//                  whatever was asked, and, if the sink lets it, a deletion
//                  for good
//   destroys       the flag, and then a deletion for good with no bin item
//   denied         the flag, and then a deletion that fails, access denied
//   busy           the same, failing as the copy engine says a file in use
//   fails          the operation fails before any item is touched
//   takes-another  the flag; then the name is taken over, as by another
//                  program: the file moves to "<name>.moved", the file
//                  BRELVANTO_SHELL_DECOY takes its name, and that goes to the bin
//   ignored        the flag, and then a success code with no item
//                  (COPYENGINE_S_USER_IGNORED); the file stays
//   no-children    the same with COPYENGINE_S_DONT_PROCESS_CHILDREN
//   aborted        the flag, no PostDeleteItem, PerformOperations S_OK with
//                  the aborted flag set; the file stays
//   held-open      another program holds the file open without delete
//                  sharing (until the run ends); the move fails with a
//                  sharing violation, which FOF_NOERRORUI makes the shell
//                  ignore: a success code with no item, the aborted flag set
//   unusable       the object exists but refuses every set of flags
//   stub           the object takes the flags but does nothing (Wine's own)
//
// Without BRELVANTO_SHELL_PLAYS the shell's own object is made, as in the
// program users get.
#include <windows.h>
#include <sherrors.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>

#include "disposal/shell_recycle_win32.h"

namespace brelvanto {
namespace {

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? value : L"";
}

std::wstring path_of(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return {};
  std::wstring copy(path);
  ::CoTaskMemFree(path);
  return copy;
}

std::wstring name_of(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

class StandIn final : public IFileOperation {
 public:
  explicit StandIn(std::wstring part) : part_(std::move(part)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IFileOperation)) {
      *out = static_cast<IFileOperation*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Advise(IFileOperationProgressSink* sink, DWORD* cookie) override {
    if (sink_ != nullptr) return E_UNEXPECTED;
    sink_ = sink;
    sink_->AddRef();
    *cookie = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    if (cookie != 1 || sink_ == nullptr) return E_INVALIDARG;
    sink_->Release();
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOperationFlags(DWORD flags) override {
    if (part_ == L"unusable") return E_FAIL;
    if (part_ == L"old-flags" && (flags & FOFX_RECYCLEONDELETE)) return E_INVALIDARG;
    flags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(IShellItem* item, IFileOperationProgressSink*) override {
    if (part_ == L"stub") return E_NOTIMPL;
    if (item_ != nullptr) return E_UNEXPECTED;
    item_ = item;
    item_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PerformOperations() override {
    if (item_ == nullptr || sink_ == nullptr) return E_UNEXPECTED;
    if (part_ == L"fails") return E_FAIL;
    sink_->StartOperations();
    HRESULT result = (flags_ & FOF_NOCONFIRMATION) ? delete_item() : nobody_answers();
    sink_->FinishOperations(result);
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted(WINBOOL* aborted) override {
    *aborted = aborted_;
    return S_OK;
  }

  // What the program never asks of it.
  HRESULT STDMETHODCALLTYPE SetProgressMessage(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressDialog(IOperationsProgressDialog*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetProperties(IPropertyChangeArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameItem(IShellItem*, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RenameItems(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveItem(IShellItem*, IShellItem*, LPCWSTR,
                                     IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyItem(IShellItem*, IShellItem*, LPCWSTR,
                                     IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewItem(IShellItem*, DWORD, LPCWSTR, LPCWSTR,
                                    IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }

 private:
  ~StandIn() {
    if (item_ != nullptr) item_->Release();
    if (sink_ != nullptr) sink_->Release();
  }

  // A window the shell would show, which nobody here answers: as the user
  // cancelling the operation.
  HRESULT nobody_answers() {
    aborted_ = TRUE;
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }

  // What PreDeleteItem is told: the item is recycled where the flags ask for
  // that and the bin can take it; else it is deleted for good.
  DWORD transfer_flags() const {
    bool asked = (flags_ & (FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE)) != 0;
    return asked && part_ != L"would-destroy" ? TSF_DELETE_RECYCLE_IF_POSSIBLE : 0;
  }

  // The one item, as the part says.
  HRESULT delete_item() {
    DWORD flags = transfer_flags();
    if (FAILED(sink_->PreDeleteItem(flags, item_))) {
      aborted_ = TRUE;
      return COPYENGINE_E_USER_CANCELLED;
    }
    std::wstring path = path_of(item_);
    if (part_ == L"denied") return after(flags, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
    if (part_ == L"busy") return after(flags, COPYENGINE_E_SHARING_VIOLATION_SRC, nullptr);
    if (part_ == L"ignored") return after(flags, COPYENGINE_S_USER_IGNORED, nullptr);
    if (part_ == L"no-children") return after(flags, COPYENGINE_S_DONT_PROCESS_CHILDREN, nullptr);
    if (part_ == L"aborted") {
      aborted_ = TRUE;
      return S_OK;
    }
    if (part_ == L"held-open") hold_open(path);
    if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) == 0 || part_ == L"destroys") {
      if (!::DeleteFileW(path.c_str())) return failed(flags);
      return after(flags, S_OK, nullptr);
    }
    if (part_ == L"takes-another") {
      std::wstring decoy = environment(L"BRELVANTO_SHELL_DECOY");
      if (!::MoveFileW(path.c_str(), (path + L".moved").c_str()) ||
          !::MoveFileW(decoy.c_str(), path.c_str())) {
        return failed(flags);
      }
    }
    // Into the bin, as the file itself: a move on its own volume.
    std::wstring in_bin = environment(L"BRELVANTO_SHELL_BIN") + L"\\$R" + name_of(path);
    if (!::MoveFileW(path.c_str(), in_bin.c_str())) return failed(flags);
    IShellItem* created = nullptr;
    HRESULT made = ::SHCreateItemFromParsingName(in_bin.c_str(), nullptr, IID_PPV_ARGS(&created));
    if (FAILED(made)) return after(flags, made);
    HRESULT result = after(flags, S_OK, created);
    created->Release();
    return result;
  }

  // Another program opens the file at `path` without delete sharing, and
  // keeps it open until the run ends.
  static void hold_open(const std::wstring& path) {
    static HANDLE held =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    (void)held;
  }

  // The item's deletion failed with the system's last error: with
  // FOF_NOERRORUI the shell ignores the error, giving a success code with no
  // item and the aborted flag; without it, it would show the error.
  HRESULT failed(DWORD flags) {
    HRESULT error = HRESULT_FROM_WIN32(::GetLastError());
    if ((flags_ & FOF_NOERRORUI) == 0) {
      after(flags, error);
      return nobody_answers();
    }
    aborted_ = TRUE;
    after(flags, COPYENGINE_S_USER_IGNORED);
    return S_OK;
  }

  // Tells the sink how the deletion ended, and returns that.
  HRESULT after(DWORD flags, HRESULT deleted, IShellItem* created = nullptr) {
    sink_->PostDeleteItem(flags, item_, deleted, created);
    return deleted;
  }

  std::wstring part_;
  ULONG references_ = 1;
  IFileOperationProgressSink* sink_ = nullptr;
  IShellItem* item_ = nullptr;
  DWORD flags_ = 0;
  WINBOOL aborted_ = FALSE;
};

}  // namespace

HRESULT make_file_operation(IFileOperation** operation) {
  std::wstring part = environment(L"BRELVANTO_SHELL_PLAYS");
  if (part.empty()) {
    return ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation));
  }
  *operation = new StandIn(part);
  return S_OK;
}

}  // namespace brelvanto
