// The registrar on arbitrary script text, applied to the stand-in's in-memory registry,
// emptied before every input. The first byte arms the hook that fails the n-th change (0: off);
// the rest is the text, one UTF-16 unit per byte, 0xFF followed by two bytes giving any unit.
// Checked: results are among the documented ones; a parsed script has the shape the parser
// promises; a script that does not parse writes nothing, and a registration that fails leaves
// the registry empty as it found it (but for the keys below HKEY_CLASSES_ROOT's place); registering twice gives the same registry as once; after
// unregistering, no named value is left and every key left is a NoRemove key of the script,
// lies on the way to one, or is a plain key with a default value in a shared block (a root or
// a NoRemove key), which stays when the script itself has since written other data there.
#include "platform/posix/TestHooks.h"
#include "server/Registrar.h"
#include "server/ScriptVariables.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using corvel::KeyMark;
using corvel::RegistryScript;
using corvel::ScriptEntry;
using corvel::ScriptText;
using Path = std::u16string;  // root letter, then the key path, ASCII letters folded

// What the registry holds: key path → named values and the default value, as one string.
using Snapshot = std::map<Path, std::u16string>;

// The variables registration passes, so that the real script parses.
const WCHAR kModuleValue[] = {'C', ':', '\\', 'C', 'o', 'r', 'v', 'e', 'l', '.', 'D', 'L', 'L', 0};
const corvel::ScriptVariables kVariables(kModuleValue);

const struct {
    HKEY hKey;
    char16_t letter;
} kRoots[] = {{HKEY_LOCAL_MACHINE, u'M'}, {HKEY_CURRENT_USER, u'C'}, {HKEY_USERS, u'U'}};

std::u16string Fold(const WCHAR* s, size_t n) {
    std::u16string out(s, s + n);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

void DumpKey(HKEY hKey, const Path& path, Snapshot& out, bool& namedValues) {
    std::u16string& values = out[path];
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        BYTE data[4096];
        DWORD cwc = 16384, type = 0, cb = sizeof data;
        LONG rc = RegEnumValueW(hKey, i, name, &cwc, nullptr, &type, data, &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        FUZZ_CHECK(rc == ERROR_SUCCESS && type == REG_SZ);
        if (cwc != 0) namedValues = true;
        values += Fold(name, cwc) + u'=' + std::u16string(reinterpret_cast<char16_t*>(data), cb / 2) + u';';
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cwc = 256;
        LONG rc = RegEnumKeyExW(hKey, i, name, &cwc, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        FUZZ_CHECK(rc == ERROR_SUCCESS);
        HKEY hChild = nullptr;
        FUZZ_CHECK(RegOpenKeyExW(hKey, name, 0, KEY_READ, &hChild) == ERROR_SUCCESS);
        DumpKey(hChild, path + u'\\' + Fold(name, cwc), out, namedValues);
        RegCloseKey(hChild);
    }
}

Snapshot Dump(bool& namedValues) {
    Snapshot out;
    namedValues = false;
    for (const auto& root : kRoots) DumpKey(root.hKey, Path(1, root.letter), out, namedValues);
    return out;
}

// No key below the roots and no value; fClassesRoot allows the keys that HKEY_CLASSES_ROOT
// stands on, which the stand-in makes with the first key created through it.
bool IsEmpty(const Snapshot& s, bool fClassesRoot = false) {
    for (const auto& key : s) {
        bool fAllowed = key.first.size() == 1 ||
                        (fClassesRoot && (key.first == u"M\\SOFTWARE" || key.first == u"M\\SOFTWARE\\CLASSES"));
        if (!fAllowed || !key.second.empty()) return false;
    }
    return true;
}

Path RootPath(HKEY hKey) {
    if (hKey == HKEY_CLASSES_ROOT) return u"M\\SOFTWARE\\CLASSES";
    for (const auto& root : kRoots) {
        if (root.hKey == hKey) return Path(1, root.letter);
    }
    return Path();
}

// The shape ParseRegistryScript promises; collects the paths unregistering must keep.
void CheckBlock(const std::vector<ScriptEntry>& block, const Path& parent, size_t level, bool fShared,
                std::set<Path>& kept) {
    for (const ScriptEntry& e : block) {
        if (e.fValue) {
            FUZZ_CHECK(e.fHasData && e.block.empty() && e.mark == KeyMark::Plain);
            continue;
        }
        FUZZ_CHECK(level <= corvel::kMaxScriptDepth + 1);
        FUZZ_CHECK(!e.name.empty() && e.name.size() <= 255 && e.name.find('\\') == ScriptText::npos);
        Path path = parent + u'\\' + Fold(e.name.data(), e.name.size());
        if (e.mark == KeyMark::NoRemove) {
            for (size_t at = path.find(u'\\'); at != Path::npos; at = path.find(u'\\', at + 1))
                kept.insert(path.substr(0, at));
            kept.insert(path);
        }
        if (fShared && e.mark == KeyMark::Plain && e.fHasData) kept.insert(path);
        CheckBlock(e.block, path, level + 1, e.mark == KeyMark::NoRemove, kept);
    }
}

void CheckUnregistered(const std::set<Path>& kept) {
    bool namedValues = false;
    Snapshot s = Dump(namedValues);
    FUZZ_CHECK(!namedValues);
    for (const auto& key : s) {
        if (key.first.size() == 1) continue;  // a root
        FUZZ_CHECK(kept.count(key.first) != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    long failWriteAt = data[0] % 16;
    ScriptText text;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text += static_cast<WCHAR>(data[i + 1] | data[i + 2] << 8);
            i += 2;
        } else {
            text += static_cast<WCHAR>(data[i]);
        }
    }

    RegistryScript parsed;
    HRESULT hrParse = corvel::ParseRegistryScript(text.data(), text.size(), kVariables.Map(), kVariables.Count(), parsed);
    FUZZ_CHECK(hrParse == S_OK || hrParse == DISP_E_EXCEPTION || hrParse == E_OUTOFMEMORY);
    std::set<Path> kept = {u"M\\SOFTWARE", u"M\\SOFTWARE\\CLASSES"};  // made for HKEY_CLASSES_ROOT
    if (FAILED(hrParse)) {
        FUZZ_CHECK(parsed.roots.empty());
    } else {
        for (const auto& root : parsed.roots) {
            Path path = RootPath(root.hKey);
            FUZZ_CHECK(!path.empty());
            CheckBlock(root.block, path, 1, true, kept);
        }
    }

    PalRegistryReset();
    PalRegistryFailChange(failWriteAt);
    HRESULT hr = corvel::ApplyRegistryScript(text.data(), text.size(), kVariables.Map(), kVariables.Count(), TRUE);
    PalRegistryFailChange(0);
    bool namedValues = false;
    if (FAILED(hrParse)) {
        FUZZ_CHECK(hr == hrParse);
        FUZZ_CHECK(IsEmpty(Dump(namedValues)));
    } else if (hr == S_OK) {
        Snapshot once = Dump(namedValues);
        FUZZ_CHECK(corvel::ApplyRegistryScript(parsed, TRUE) == S_OK);
        FUZZ_CHECK(Dump(namedValues) == once);
        FUZZ_CHECK(corvel::ApplyRegistryScript(parsed, FALSE) == S_OK);
        CheckUnregistered(kept);
    } else {
        FUZZ_CHECK(hr == DISP_E_EXCEPTION);
        FUZZ_CHECK(IsEmpty(Dump(namedValues), true));
    }
    PalRegistryReset();
    return 0;
}
