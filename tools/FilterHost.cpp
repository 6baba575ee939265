#include "tools/FilterHost.h"
#include "filter/CorvelGuids.h"
#include "tools/ResultNames.h"

namespace corvel {

bool FilterHost::Open(const std::string& modulePath, std::string& error) {
    if (modulePath.empty()) return OpenDefault(error);
    std::string path = modulePath;
    if (!m_module.Open(path, error)) return false;
    HRESULT hr = m_module.GetClassObject(CLSID_JpegFilter, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory));
    if (FAILED(hr)) {
        error = "'" + path + "' gives no class factory for the filter: " + ResultName(hr);
        return false;
    }
    return true;
}

HRESULT FilterHost::CreateFilter(const std::wstring& extension, IFilter** ppFilter, std::string& error) {
    *ppFilter = nullptr;
    if (m_fRegistry) return CreateFromRegistry(extension, ppFilter, error);
    HRESULT hr = m_pFactory->CreateInstance(nullptr, IID_IFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) error = "cannot create the filter: " + ResultName(hr);
    return hr;
}

HRESULT FilterHost::Close() {
    if (m_pFactory != nullptr) {
        m_pFactory->Release();
        m_pFactory = nullptr;
    }
    HRESULT hr = CloseRegistry();
    if (m_module.IsOpen()) hr = m_module.CanUnloadNow();
    m_module.Close();
    return hr;
}

}  // namespace corvel
