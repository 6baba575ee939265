// Until the module has its exports, the tool creates objects with the instance creator.
#include "server/Module.h"
#include "tools/FilterHost.h"

namespace corvel {

FilterHost::~FilterHost() {}

bool FilterHost::Open(const std::string&, std::string&) { return true; }

HRESULT FilterHost::CreateFilter(IFilter** ppFilter) {
    return CreateFilterInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(ppFilter));
}

HRESULT FilterHost::Close() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

}  // namespace corvel
