// No registry route natively: with no module named, the host loads the module beside the
// tool, so the registry steps are never taken.
#include "tools/FilterHost.h"

namespace corvel {

bool FilterHost::OpenDefault(std::string& error) {
    return Open(ModuleExports::BesideProgram(), error);
}

HRESULT FilterHost::CreateFromRegistry(const std::wstring& /*extension*/, IFilter** /*ppFilter*/,
                                       std::string& error) {
    error = "this build has no registry route";
    return E_NOTIMPL;
}

HRESULT FilterHost::CloseRegistry() { return S_OK; }

bool FilterHost::EnterThread(std::string& /*error*/) { return true; }

void FilterHost::LeaveThread() {}

}  // namespace corvel
