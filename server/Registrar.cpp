// The registrar: variable replacement, the script parser, and the register and unregister
// walks over the registry functions.
#include "server/Registrar.h"

#include <new>

namespace corvel {

namespace {

// A replaced script larger than this is refused rather than grown without bound.
constexpr size_t kMaxExpandedScript = size_t(1) << 24;
// Windows nests keys at most 512 levels deep; a subtree walk never needs more.
constexpr size_t kMaxTreeDepth = 512;
constexpr DWORD kMaxKeyName = 255;

WCHAR FoldAscii(WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const WCHAR* s, size_t n, const char* ascii) {
    size_t i = 0;
    for (; i < n && ascii[i] != '\0'; ++i)
        if (FoldAscii(s[i]) != FoldAscii(static_cast<WCHAR>(ascii[i]))) return false;
    return i == n && ascii[i] == '\0';
}

bool EqualsNoCase(const ScriptText& s, const char* ascii) { return EqualsNoCase(s.data(), s.size(), ascii); }

bool EqualsNoCase(const WCHAR* s, size_t n, LPCWSTR name) {
    size_t i = 0;
    for (; i < n && name[i] != 0; ++i)
        if (FoldAscii(s[i]) != FoldAscii(name[i])) return false;
    return i == n && name[i] == 0;
}

HRESULT Expand(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap, ScriptText& out) {
    size_t end = 0;
    while (end < cwcScript && script[end] != 0) ++end;
    out.clear();
    out.reserve(end);
    for (size_t i = 0; i < end;) {
        if (script[i] != '%') {
            out += script[i++];
            continue;
        }
        size_t close = i + 1;
        while (close < end && script[close] != '%') ++close;
        if (close == end) return DISP_E_EXCEPTION;
        const WCHAR* name = script + i + 1;
        size_t cwcName = close - i - 1;
        i = close + 1;
        if (cwcName == 0) {
            out += '%';
            continue;
        }
        const Replacement* r = nullptr;
        for (size_t k = 0; k < cMap && r == nullptr; ++k)
            if (map[k].name != nullptr && EqualsNoCase(name, cwcName, map[k].name)) r = &map[k];
        if (r == nullptr) return DISP_E_EXCEPTION;
        if (r->value != nullptr) out += r->value;
        if (out.size() > kMaxExpandedScript) return E_OUTOFMEMORY;
    }
    return S_OK;
}

struct Token {
    ScriptText text;
    bool fQuoted = false;

    bool Is(const char* word) const { return !fQuoted && EqualsNoCase(text, word); }
    // Anything but punctuation and keywords can name a key or a value.
    bool IsName() const {
        return fQuoted || !(Is("{") || Is("}") || Is("=") || Is("val") || Is("NoRemove") ||
                            Is("ForceRemove") || Is("Delete"));
    }
};

bool IsBlank(WCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Tokens are separated by white space; a quoted token runs to its closing quote, '' inside
// it standing for one quote.
class Lexer {
public:
    explicit Lexer(const ScriptText& text) : m_text(text) {}

    // S_OK with a token, S_FALSE at the end of the script, DISP_E_EXCEPTION for a broken one.
    HRESULT Next(Token& tok) {
        if (m_fPeeked) {
            m_fPeeked = false;
            tok = std::move(m_peeked);
            return m_hrPeeked;
        }
        return Read(tok);
    }

    HRESULT Peek(const Token*& tok) {
        if (!m_fPeeked) {
            m_hrPeeked = Read(m_peeked);
            m_fPeeked = true;
        }
        tok = &m_peeked;
        return m_hrPeeked;
    }

private:
    HRESULT Read(Token& tok) {
        tok.text.clear();
        tok.fQuoted = false;
        size_t n = m_text.size();
        while (m_pos < n && IsBlank(m_text[m_pos])) ++m_pos;
        if (m_pos == n) return S_FALSE;
        if (m_text[m_pos] == '\'') {
            tok.fQuoted = true;
            for (++m_pos;; ++m_pos) {
                if (m_pos == n) return DISP_E_EXCEPTION;
                if (m_text[m_pos] == '\'') {
                    if (m_pos + 1 < n && m_text[m_pos + 1] == '\'') {
                        ++m_pos;
                    } else {
                        ++m_pos;
                        return S_OK;
                    }
                }
                tok.text += m_text[m_pos];
            }
        }
        for (; m_pos < n && !IsBlank(m_text[m_pos]); ++m_pos) {
            // A quote inside a bare word is a quoting mistake, such as an undoubled quote.
            if (m_text[m_pos] == '\'') return DISP_E_EXCEPTION;
            tok.text += m_text[m_pos];
        }
        return S_OK;
    }

    const ScriptText& m_text;
    size_t m_pos = 0;
    bool m_fPeeked = false;
    HRESULT m_hrPeeked = S_OK;
    Token m_peeked;
};

class Parser {
public:
    explicit Parser(const ScriptText& text) : m_lex(text) {}

    HRESULT Script(RegistryScript& out) {
        for (;;) {
            Token tok;
            HRESULT hr = m_lex.Next(tok);
            if (hr == S_FALSE) return S_OK;
            if (FAILED(hr)) return hr;
            ScriptRoot root{RootKey(tok), {}};
            if (root.hKey == nullptr) return DISP_E_EXCEPTION;
            if (FAILED(hr = Expect("{")) || FAILED(hr = Block(root.block, 1, false))) return hr;
            out.roots.push_back(std::move(root));
        }
    }

private:
    static HKEY RootKey(const Token& tok) {
        if (tok.Is("HKLM") || tok.Is("HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        if (tok.Is("HKCR") || tok.Is("HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (tok.Is("HKCU") || tok.Is("HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (tok.Is("HKU") || tok.Is("HKEY_USERS")) return HKEY_USERS;
        return nullptr;
    }

    HRESULT Expect(const char* word) {
        Token tok;
        HRESULT hr = m_lex.Next(tok);
        if (FAILED(hr)) return hr;
        return hr == S_OK && tok.Is(word) ? S_OK : DISP_E_EXCEPTION;
    }

    // S_OK when the next token is `word`, consumed; S_FALSE when it is something else.
    HRESULT Accept(const char* word) {
        const Token* tok = nullptr;
        HRESULT hr = m_lex.Peek(tok);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE || !tok->Is(word)) return S_FALSE;
        Token skip;
        return m_lex.Next(skip);
    }

    HRESULT Name(Token& tok) {
        HRESULT hr = m_lex.Next(tok);
        if (FAILED(hr)) return hr;
        return hr == S_OK && tok.IsName() ? S_OK : DISP_E_EXCEPTION;
    }

    // "s 'data'", after the "=".
    HRESULT Data(ScriptText& data) {
        Token type, value;
        HRESULT hr = m_lex.Next(type);
        if (hr != S_OK) return FAILED(hr) ? hr : DISP_E_EXCEPTION;
        if (!type.Is("s")) return DISP_E_EXCEPTION;
        hr = m_lex.Next(value);
        if (hr != S_OK) return FAILED(hr) ? hr : DISP_E_EXCEPTION;
        if (!value.fQuoted) return DISP_E_EXCEPTION;
        data = std::move(value.text);
        return S_OK;
    }

    // The entries of a block up to its closing brace; `level` is their depth below the root.
    HRESULT Block(std::vector<ScriptEntry>& block, size_t level, bool fValues) {
        for (;;) {
            Token tok;
            HRESULT hr = m_lex.Next(tok);
            if (hr != S_OK) return FAILED(hr) ? hr : DISP_E_EXCEPTION;  // the block never closed
            if (tok.Is("}")) return S_OK;
            ScriptEntry entry;
            if (tok.Is("val")) {
                if (!fValues) return DISP_E_EXCEPTION;
                entry.fValue = true;
                entry.fHasData = true;
                if (FAILED(hr = Name(tok)) || FAILED(hr = Expect("=")) || FAILED(hr = Data(entry.data))) return hr;
                entry.name = std::move(tok.text);
                block.push_back(std::move(entry));
                continue;
            }
            if (level > kMaxScriptDepth) return DISP_E_EXCEPTION;  // a key nested too deep
            if (tok.Is("NoRemove") || tok.Is("ForceRemove")) {
                entry.mark = tok.Is("NoRemove") ? KeyMark::NoRemove : KeyMark::ForceRemove;
                if (FAILED(hr = Name(tok))) return hr;
            } else if (!tok.IsName()) {
                return DISP_E_EXCEPTION;  // Delete among them: not supported
            }
            // An empty name would open the parent itself, and a backslash would make a path.
            if (tok.text.empty() || tok.text.size() > kMaxKeyName || tok.text.find('\\') != ScriptText::npos)
                return DISP_E_EXCEPTION;
            entry.name = std::move(tok.text);
            if ((hr = Accept("=")) == S_OK) {
                entry.fHasData = true;
                hr = Data(entry.data);
            }
            if (FAILED(hr)) return hr;
            if ((hr = Accept("{")) == S_OK) hr = Block(entry.block, level + 1, true);
            if (FAILED(hr)) return hr;
            block.push_back(std::move(entry));
        }
    }

    Lexer m_lex;
};

// ---- applying ----------------------------------------------------------------------------

// One change a registration made: a key it created, or a value it wrote with what the value
// held before.
struct Change {
    Change(HKEY hKeyIn, LPCWSTR nameIn, bool fCreatedKeyIn) : hKey(hKeyIn), name(nameIn), fCreatedKey(fCreatedKeyIn) {}

    HKEY hKey;      // the key written, or the parent of the key created
    LPCWSTR name;   // in the script; nullptr for the default value
    bool fCreatedKey;
    bool fHadValue = false;  // a value: whether it existed, and then its type and data
    DWORD type = 0;
    std::vector<BYTE> data;
};

// What a registration has changed, so that a failure can put every row back as it was. What
// ForceRemove deletes is not in it: those keys are the script's own, rebuilt whole. It keeps
// the keys it names open until it is done, so that an undo reaches the keys it changed and
// never a key made since under the same name.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        for (HKEY hKey : m_keys) RegCloseKey(hKey);
    }

    // Room for one more key and one more change, made before the registry is touched: keeping
    // or recording after a change then never throws.
    void Reserve() {
        m_keys.reserve(m_keys.size() + 1);
        m_changes.reserve(m_changes.size() + 1);
    }
    void Keep(HKEY hKey) { m_keys.push_back(hKey); }
    void Record(Change&& change) { m_changes.push_back(std::move(change)); }

    // Latest first; allocates nothing. A key that others have added subkeys to since stays.
    void Undo() const {
        static const BYTE kNoData = 0;
        for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
            if (it->fCreatedKey)
                RegDeleteKeyW(it->hKey, it->name);
            else if (it->fHadValue)
                RegSetValueExW(it->hKey, it->name, 0, it->type, it->data.empty() ? &kNoData : it->data.data(),
                               static_cast<DWORD>(it->data.size()));
            else
                RegDeleteValueW(it->hKey, it->name);
        }
    }

private:
    std::vector<HKEY> m_keys;
    std::vector<Change> m_changes;
};

// What the value holds now, into `change`; false when it cannot be read.
bool ReadEarlier(HKEY hKey, LPCWSTR name, Change& change) {
    for (int attempt = 0; attempt < 4; ++attempt) {  // again while it grows under us
        DWORD type = 0, cb = 0;
        LONG rc = RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &cb);
        if (rc == ERROR_FILE_NOT_FOUND) return true;
        if (rc != ERROR_SUCCESS) return false;
        change.data.resize(cb);
        rc = RegQueryValueExW(hKey, name, nullptr, &type, change.data.data(), &cb);
        if (rc == ERROR_SUCCESS) {
            change.data.resize(cb);
            change.type = type;
            change.fHadValue = true;
            return true;
        }
        if (rc != ERROR_MORE_DATA) return false;
    }
    return false;
}

// A value that could not be undone is not written.
HRESULT SetString(HKEY hKey, LPCWSTR name, const ScriptText& data, Journal& journal) {
    Change change(hKey, name, false);
    if (!ReadEarlier(hKey, name, change)) return DISP_E_EXCEPTION;
    journal.Reserve();
    DWORD cb = static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR));
    LONG rc = RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), cb);
    if (rc != ERROR_SUCCESS) return DISP_E_EXCEPTION;
    journal.Record(std::move(change));
    return S_OK;
}

// Whether a value holds the string `data`, with or without its NUL; letters compare without
// regard to case, as the identifiers the script writes do. A value that cannot be read for want
// of memory does not.
bool Holds(HKEY hKey, LPCWSTR name, const WCHAR* data, size_t cwc) {
    DWORD type = 0, cb = 0;
    if (RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || type != REG_SZ ||
        (cb != cwc * sizeof(WCHAR) && cb != (cwc + 1) * sizeof(WCHAR)))
        return false;
    try {
        ScriptText text(cwc + 1, 0);
        cb = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        if (RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &cb) != ERROR_SUCCESS ||
            type != REG_SZ || text[cwc] != 0)
            return false;
        for (size_t i = 0; i < cwc; ++i)
            if (FoldAscii(text[i]) != FoldAscii(data[i])) return false;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Deletes a key with everything below it, deepest keys first. Stops at the first key that
// cannot be opened or deleted.
void DeleteTree(HKEY hParent, const ScriptText& name) {
    struct Level {
        HKEY hKey;
        ScriptText name;
    };
    std::vector<Level> path;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hParent, name.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    path.push_back(Level{hKey, name});
    while (!path.empty()) {
        WCHAR child[kMaxKeyName + 1];
        DWORD cwc = kMaxKeyName + 1;
        LONG rc = RegEnumKeyExW(path.back().hKey, 0, child, &cwc, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS) {
            if (path.size() >= kMaxTreeDepth ||
                RegOpenKeyExW(path.back().hKey, child, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
                break;
            path.push_back(Level{hKey, ScriptText(child, cwc)});
            continue;
        }
        RegCloseKey(path.back().hKey);
        HKEY hOwner = path.size() > 1 ? path[path.size() - 2].hKey : hParent;
        bool fDeleted = rc == ERROR_NO_MORE_ITEMS && RegDeleteKeyW(hOwner, path.back().name.c_str()) == ERROR_SUCCESS;
        path.pop_back();
        if (!fDeleted) break;
    }
    for (const Level& level : path) RegCloseKey(level.hKey);
}

HRESULT RegisterKey(HKEY hParent, const ScriptEntry& key, Journal& journal) {
    LPCWSTR name = key.name.c_str();
    if (key.mark == KeyMark::ForceRemove) DeleteTree(hParent, key.name);
    journal.Reserve();
    HKEY hKey = nullptr;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (RegOpenKeyExW(hParent, name, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS &&
        RegOpenKeyExW(hParent, name, 0, KEY_READ, &hKey) != ERROR_SUCCESS &&
        RegCreateKeyExW(hParent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey,
                        &disposition) != ERROR_SUCCESS)
        return DISP_E_EXCEPTION;
    journal.Keep(hKey);
    if (disposition == REG_CREATED_NEW_KEY) journal.Record(Change(hParent, name, true));
    HRESULT hr = key.fHasData ? SetString(hKey, nullptr, key.data, journal) : S_OK;
    for (size_t i = 0; i < key.block.size() && SUCCEEDED(hr); ++i) {
        const ScriptEntry& e = key.block[i];
        hr = e.fValue ? SetString(hKey, e.name.c_str(), e.data, journal) : RegisterKey(hKey, e, journal);
    }
    return hr;
}

// Which rows an unregister walk covers: every row, or one side of a split key, the key whose
// subtree goes into one part (inside) and every other row into the other. The keys on the path
// to the split key belong to both parts.
struct Walk {
    LPCWSTR pszSplit = nullptr;  // the split key's path from the block's level; nullptr: every row
    bool fInside = false;
};

enum class Place { Inside, Outside, OnPath };

// Where an entry of a block stands to the split key; on its path, `next` is the path's rest.
Place Locate(const ScriptEntry& e, LPCWSTR pszSplit, LPCWSTR& next) {
    size_t n = 0;
    while (pszSplit[n] != 0 && pszSplit[n] != '\\') ++n;
    if (e.fValue || e.name.size() != n) return Place::Outside;
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(e.name[i]) != FoldAscii(pszSplit[i])) return Place::Outside;
    if (pszSplit[n] == 0) return Place::Inside;
    next = pszSplit + n + 1;
    return Place::OnPath;
}

void UnregisterKey(HKEY hParent, const ScriptEntry& key, Walk walk, bool fInShared);

// The entries of a block that the walk covers, in their order. A block is shared when its key
// is a root or NoRemove: a value there is removed only while it holds the script's data, since
// another product may have taken it over since.
void UnregisterBlock(HKEY hKey, const std::vector<ScriptEntry>& block, Walk walk, bool fShared) {
    for (const ScriptEntry& e : block) {
        Walk inner{nullptr, walk.fInside};
        if (walk.pszSplit != nullptr) {
            Place place = Locate(e, walk.pszSplit, inner.pszSplit);
            if (place != Place::OnPath && (place == Place::Inside) != walk.fInside) continue;
        }
        if (!e.fValue)
            UnregisterKey(hKey, e, inner, fShared);
        else if (!fShared || Holds(hKey, e.name.c_str(), e.data.data(), e.data.size()))
            RegDeleteValueW(hKey, e.name.c_str());
    }
}

// `walk` covers the key's block. A key on the path to the split key is deleted only by the
// outside walk: its own values and its other subkeys belong to that part. A plain key with a
// default value in a shared block is, like a value there, deleted only while that value is the
// script's; a ForceRemove key is the script's whatever it holds.
void UnregisterKey(HKEY hParent, const ScriptEntry& key, Walk walk, bool fInShared) {
    LPCWSTR name = key.name.c_str();
    HKEY hKey = nullptr;
    // Deleting the block's values needs write access; without it the subkeys are still visited.
    if (RegOpenKeyExW(hParent, name, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS &&
        RegOpenKeyExW(hParent, name, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    bool fOurs = !(fInShared && key.mark == KeyMark::Plain && key.fHasData) ||
                 Holds(hKey, nullptr, key.data.data(), key.data.size());
    UnregisterBlock(hKey, key.block, walk, key.mark == KeyMark::NoRemove);
    DWORD cSubKeys = 0;
    bool fLeaf = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                 cSubKeys == 0;
    RegCloseKey(hKey);
    bool fOnPathInside = walk.pszSplit != nullptr && walk.fInside;
    if (fLeaf && fOurs && key.mark != KeyMark::NoRemove && !fOnPathInside) RegDeleteKeyW(hParent, name);
}

void Unregister(const RegistryScript& script) {
    for (const ScriptRoot& root : script.roots) UnregisterBlock(root.hKey, root.block, Walk{}, true);
}

// One side of the script split at hRoot\pszSplit; other roots lie wholly outside.
void Unregister(const RegistryScript& script, HKEY hRoot, LPCWSTR pszSplit, bool fInside) {
    for (const ScriptRoot& root : script.roots) {
        if (root.hKey == hRoot)
            UnregisterBlock(root.hKey, root.block, Walk{pszSplit, fInside}, true);
        else if (!fInside)
            UnregisterBlock(root.hKey, root.block, Walk{}, true);
    }
}

}  // namespace

HRESULT ParseRegistryScript(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap,
                            RegistryScript& out) {
    out.roots.clear();
    if (script == nullptr && cwcScript != 0) return E_POINTER;
    try {
        ScriptText text;
        HRESULT hr = Expand(script, cwcScript, map, cMap, text);
        if (SUCCEEDED(hr)) hr = Parser(text).Script(out);
        if (FAILED(hr)) out.roots.clear();
        return hr;
    } catch (const std::bad_alloc&) {
        out.roots.clear();
        return E_OUTOFMEMORY;
    }
}

HRESULT ApplyRegistryScript(const RegistryScript& script, BOOL fRegister) {
    if (!fRegister) {
        Unregister(script);
        return S_OK;
    }
    HRESULT hr = S_OK;
    Journal journal;
    try {
        for (size_t r = 0; r < script.roots.size() && SUCCEEDED(hr); ++r) {
            const ScriptRoot& root = script.roots[r];
            for (size_t k = 0; k < root.block.size() && SUCCEEDED(hr); ++k)
                hr = RegisterKey(root.hKey, root.block[k], journal);
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) journal.Undo();
    return hr;
}

bool ValueHolds(HKEY hKey, LPCWSTR name, LPCWSTR data) {
    size_t cwc = 0;
    while (data[cwc] != 0) ++cwc;
    return Holds(hKey, name, data, cwc);
}

bool OtherViewHolds(const RegistryViews& views) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(views.hRoot, views.pszInUse, 0, KEY_READ | views.samOtherView, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

HRESULT UnregisterRegistryScript(const RegistryScript& script, const RegistryViews& views) {
    Unregister(script, views.hRoot, views.pszPerView, true);
    if (OtherViewHolds(views)) return S_FALSE;
    Unregister(script, views.hRoot, views.pszPerView, false);
    return S_OK;
}

HRESULT ApplyRegistryScript(LPCWSTR script, size_t cwcScript, const Replacement* map, size_t cMap, BOOL fRegister) {
    RegistryScript parsed;
    HRESULT hr = ParseRegistryScript(script, cwcScript, map, cMap, parsed);
    return FAILED(hr) ? hr : ApplyRegistryScript(parsed, fRegister);
}

}  // namespace corvel
