// The registry of the stand-in: one in-memory tree per process, behind one mutex.
//
// Handles share ownership of their key, so a key deleted under an open handle stays in
// memory, marked deleted, until the handle is closed; calls through such a handle fail with
// ERROR_KEY_DELETED instead of touching freed memory.
#include "platform/posix/TestHooks.h"
#include "platform/posix/Win32.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Name = std::u16string;

// Windows orders and compares names by their upper-case form.
Name Fold(const Name& s) {
    // Only the letters a to z change, one unit for one unit; all other characters must match
    // exactly.
    Name f(s);
    for (char16_t& c : f)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return f;
}

// Folding keeps the length, so names of different sizes are told apart without making the two
// copies.
bool SameName(const Name& a, const Name& b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// The data is kept as raw bytes with the type beside it: no type is checked against its data, and
// no terminator is added to strings.
struct Value {
    Name name;
    DWORD type;
    std::vector<BYTE> data;
};

// A key owns its subkeys, while the link upwards is weak, as two owning links would keep both
// nodes alive for good. The name keeps the spelling it was created with; only the map key is
// folded. A deleted node stays usable as memory for as long as a handle shares it.
struct Node {
    Name name;
    std::weak_ptr<Node> parent;
    unsigned depth = 0;
    bool deleted = false;
    std::map<Name, std::shared_ptr<Node>> children;  // by folded name
    std::vector<Value> values;                       // in the order first written

    // The pointer goes into the vector, so it holds only until a value is added or erased. The
    // empty name is an ordinary entry here: the key's default value.
    Value* FindValue(const Name& n) {
        for (Value& v : values)
            if (SameName(v.name, n)) return &v;
        return nullptr;
    }
};

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr unsigned kMaxDepth = 512;  // levels below a root, as on Windows
// Asking for any one of these makes an open count as a write when the read-only hook is on.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// Not rights: which view to open, and there is one.
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// kRootCount must stay last, as it sizes the array of roots.
enum Root { kUser, kMachine, kUsers, kRootCount };

}  // namespace

// What a handle returned by NewHandle points to. The predefined keys are bare constants, not
// objects of this type, and must never be dereferenced; Resolve sorts them out first.
struct HKEY__ {
    std::shared_ptr<Node> node;
    REGSAM access;
    bool machine;  // in HKEY_LOCAL_MACHINE, which the read-only hook covers
};

namespace {

// Everything here is read and written under the mutex. The handle set is the authority on which
// pointers are live handles, which is how a closed or made-up one is refused without looking
// behind it.
struct State {
    std::mutex mutex;
    std::shared_ptr<Node> roots[kRootCount];
    std::unordered_set<HKEY> handles;
    bool readOnly = false;
    long failChangeIn = 0;  // 0: off; 1: this change fails
    long changes = 0;

    // Counts a change about to be made; false when the hook fails it.
    bool Change() {
        // With 2 set, the first change takes the countdown to 1 and goes ahead; the second takes
        // it to 0 and fails, which also turns the hook off. A failed change is not counted.
        // RegCreateKeyExW asks here once per call that has keys to add, RegSetValueExW once per
        // write.
        if (failChangeIn > 0 && --failChangeIn == 0) return false;
        ++changes;
        return true;
    }

    State() { NewRoots(); }
    void NewRoots() {
        // Fresh roots have no parent and depth 0. Replacing them drops the old trees, apart from
        // nodes that open handles still share.
        for (auto& r : roots) r = std::make_shared<Node>();
    }
};

// Never destroyed: handles may still be closed by destructors running at exit.
State& TheState() {
    static State* s = new State;
    return *s;
}

// What a handle or a predefined key stands for, resolved under the lock.
struct Ref {
    std::shared_ptr<Node> node;
    REGSAM access = 0;
    bool machine = false;
    bool predefined = false;
    std::vector<Name> prefix;  // HKEY_CLASSES_ROOT: Software\Classes below the machine root
};

// The name must not be present yet: emplace would keep the old entry and return a child that is
// not in the tree. Callers look with FindChild first.
std::shared_ptr<Node> AddChild(const std::shared_ptr<Node>& parent, const Name& name) {
    auto child = std::make_shared<Node>();
    child->name = name;
    child->parent = parent;
    child->depth = parent->depth + 1;
    parent->children.emplace(Fold(name), child);
    return child;
}

std::shared_ptr<Node> FindChild(const Node& parent, const Name& name) {
    auto it = parent.children.find(Fold(name));
    return it == parent.children.end() ? nullptr : it->second;
}

// Predefined keys are compared before anything else, and any other handle must be in the set
// before it is dereferenced. The access test is left to the callers, which need different rights.
// HKEY_CURRENT_USER and HKEY_USERS have separate trees, while HKEY_CLASSES_ROOT shares the machine
// tree and differs only by its prefix.
LSTATUS Resolve(State& st, HKEY h, Ref& out) {
    out = Ref{};
    out.predefined = true;
    out.access = KEY_ALL_ACCESS;
    if (h == HKEY_LOCAL_MACHINE || h == HKEY_CLASSES_ROOT) {
        out.machine = true;
        out.node = st.roots[kMachine];
        if (h == HKEY_CLASSES_ROOT) out.prefix = {u"Software", u"Classes"};
        return ERROR_SUCCESS;
    }
    if (h == HKEY_CURRENT_USER || h == HKEY_USERS) {
        out.node = st.roots[h == HKEY_USERS ? kUsers : kUser];
        return ERROR_SUCCESS;
    }
    if (st.handles.count(h) == 0) return ERROR_INVALID_HANDLE;
    out.predefined = false;
    out.node = h->node;
    out.access = h->access;
    out.machine = h->machine;
    return out.node->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// The components of a key path; none for NULL or "".
LSTATUS SplitPath(LPCWSTR path, std::vector<Name>& parts) {
    parts.clear();
    if (path == nullptr || *path == 0) return ERROR_SUCCESS;
    Name part;
    for (LPCWSTR p = path;; ++p) {
        // The end of the string closes a component just as a backslash does, so "A\B" gives A and
        // B. A leading, doubled or trailing backslash closes an empty component and makes the
        // whole path bad.
        if (*p == u'\\' || *p == 0) {
            if (part.empty()) return ERROR_BAD_PATHNAME;
            if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
            parts.push_back(part);
            part.clear();
            if (*p == 0) return ERROR_SUCCESS;
        } else {
            part += *p;
        }
    }
}

std::shared_ptr<Node> Walk(std::shared_ptr<Node> node, const std::vector<Name>& parts) {
    for (const Name& part : parts) {
        if (!node) break;
        node = FindChild(*node, part);
    }
    return node;
}

// The key that a path names from a resolved handle; NULL when there is none.
std::shared_ptr<Node> Find(const Ref& ref, const std::vector<Name>& parts = {}) {
    // The prefix is walked first, so HKEY_CLASSES_ROOT itself is not found until Software\Classes
    // exists in the machine tree.
    std::shared_ptr<Node> node = Walk(ref.node, ref.prefix);
    return node ? Walk(node, parts) : nullptr;
}

// The handle is registered before it is handed out. If the set can't grow, the object is freed
// here and the exception goes on to Locked, which turns it into ERROR_OUTOFMEMORY; the caller's
// result is then still null.
LSTATUS NewHandle(State& st, const std::shared_ptr<Node>& node, REGSAM access, bool machine, PHKEY phkResult) {
    HKEY h = new HKEY__{node, access, machine};
    try {
        st.handles.insert(h);
    } catch (...) {
        delete h;
        throw;
    }
    *phkResult = h;
    return ERROR_SUCCESS;
}

bool Denied(const State& st, const Ref& ref) { return st.readOnly && ref.machine; }

// A null name and an empty one both mean the default value.
Name NameOf(LPCWSTR s) { return s == nullptr ? Name() : Name(s); }

// Copies a name with its NUL into a buffer of *pcch units; *pcch becomes its length.
LSTATUS CopyName(const Name& name, LPWSTR buffer, LPDWORD pcch) {
    if (buffer == nullptr || pcch == nullptr) return ERROR_INVALID_PARAMETER;
    // The NUL needs room but is not in the returned length: "abc" needs a count of at least 4 and
    // sets it to 3. When the buffer is too small, the count is left as it was.
    if (*pcch <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *pcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The data half of RegQueryValueExW and RegEnumValueW.
LSTATUS CopyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // Without a data buffer this is a size query: it succeeds and reports the byte count. With a
    // buffer that is too small, the type and the needed size are still written, so the caller can
    // allocate and ask again.
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpType != nullptr) *lpType = v.type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    DWORD cb = static_cast<DWORD>(v.data.size());
    if (lpData != nullptr && *lpcbData < cb) {
        *lpcbData = cb;
        return ERROR_MORE_DATA;
    }
    if (lpData != nullptr && cb != 0) std::memcpy(lpData, v.data.data(), cb);
    *lpcbData = cb;
    return ERROR_SUCCESS;
}

// Marks the whole tree below top, since handles may be open on keys at any level. The bare
// pointers are good because top keeps the nodes alive and the links between them are not cut. An
// explicit stack spares the call stack in deep trees.
void MarkDeleted(const std::shared_ptr<Node>& top) {
    std::vector<Node*> stack{top.get()};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        n->deleted = true;
        for (auto& c : n->children) stack.push_back(c.second.get());
    }
}

// Runs one registry call under the lock; running out of memory is a result, not a throw.
template <class Body>
LSTATUS Locked(Body body) {
    // The mutex is not recursive: a body that called a registry function again would deadlock, so
    // bodies use only the helpers that take State. Exceptions other than bad_alloc pass through,
    // with the lock released on the way.
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    try {
        return body(st);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// An existing key that a registry call works on, found under the lock.
struct Key {
    // Lives only for the length of one call, under the lock. Its share in the node keeps the key
    // in memory even when the body takes it out of the tree.
    State& st;
    Ref ref;                     // the handle it was reached from
    std::shared_ptr<Node> node;  // the key itself
    std::vector<Name> parts;     // the subkey path, in components
};

// Runs one registry call on the key that a handle and a subkey path (NULL: the handle's own
// key) name, when the handle holds the rights `need`.
template <class Body>
LSTATUS OnKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM need, Body body) {
    // The order decides which error the caller sees: bad or deleted handle, bad path, missing key,
    // and only then missing rights. Functions that must check their arguments before the rights
    // pass 0 as `need` and test the access in their own body.
    return Locked([&](State& st) -> LSTATUS {
        Key key{st, {}, nullptr, {}};
        LSTATUS rc = Resolve(st, hKey, key.ref);
        if (rc == ERROR_SUCCESS) rc = SplitPath(lpSubKey, key.parts);
        if (rc != ERROR_SUCCESS) return rc;
        key.node = Find(key.ref, key.parts);
        if (!key.node) return ERROR_FILE_NOT_FOUND;
        if ((key.ref.access & need) != need) return ERROR_ACCESS_DENIED;
        return body(key);
    });
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Opening asks for no rights on the parent handle. The new handle gets the access asked for,
    // not a subset of the parent's, and inherits whether it lies in the machine tree.
    return OnKey(hKey, lpSubKey, 0, [&](Key& k) -> LSTATUS {
        if (Denied(k.st, k.ref) && (samDesired & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
        return NewHandle(k.st, k.node, samDesired & ~kViewFlags, k.ref.machine, phkResult);
    });
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || (dwOptions & ~static_cast<DWORD>(REG_OPTION_VOLATILE)) != 0)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // OnKey does not serve here, as it fails when the key is missing.
    return Locked([&](State& st) -> LSTATUS {
        Ref ref;
        std::vector<Name> parts;
        LSTATUS rc = Resolve(st, hKey, ref);
        if (rc == ERROR_SUCCESS) rc = SplitPath(lpSubKey, parts);
        if (rc != ERROR_SUCCESS) return rc;
        // With the prefix in front, creating a key under HKEY_CLASSES_ROOT also creates Software
        // and Classes when they are not there yet.
        parts.insert(parts.begin(), ref.prefix.begin(), ref.prefix.end());
        std::shared_ptr<Node> node = ref.node;
        size_t i = 0;
        // Goes down as far as keys exist; i is then the number of components found and node the
        // deepest of them. For "A\B\C" with only A present directly below a root, i is 1 and node
        // is A.
        for (; i < parts.size(); ++i) {
            std::shared_ptr<Node> next = FindChild(*node, parts[i]);
            if (!next) break;
            node = next;
        }
        bool create = i < parts.size();
        if (Denied(st, ref) && (create || (samDesired & kWriteRights) != 0))
            return ERROR_ACCESS_DENIED;
        if (create && (ref.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        // The depth the last key would have: in the example above 1 + 2 = 3. All checks come
        // before the first AddChild, so a refused call adds no key, and Change comes last, so a
        // call refused for another reason does not use up the hook's countdown.
        if (node->depth + (parts.size() - i) > kMaxDepth) return ERROR_INVALID_PARAMETER;
        if (create && !st.Change()) return ERROR_ACCESS_DENIED;
        // Adds the missing levels one below the other; several new levels still count as a single
        // change.
        for (; i < parts.size(); ++i) node = AddChild(node, parts[i]);
        if (lpdwDisposition != nullptr) *lpdwDisposition = create ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return NewHandle(st, node, samDesired & ~kViewFlags, ref.machine, phkResult);
    });
}

LSTATUS RegCloseKey(HKEY hKey) {
    return Locked([&](State& st) -> LSTATUS {
        // Predefined keys have nothing to release. This does not go through Resolve, because a
        // handle to a deleted key must still be closable.
        if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE ||
            hKey == HKEY_USERS)
            return ERROR_SUCCESS;
        // Taken out of the set before it is freed, so the set never holds a dangling pointer.
        // Freeing the handle gives up its share of the node, which for a deleted key may be the
        // last.
        if (st.handles.erase(hKey) == 0) return ERROR_INVALID_HANDLE;
        delete hKey;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    return OnKey(hKey, nullptr, 0, [&](Key& k) -> LSTATUS {
        Name name = NameOf(lpValueName);
        if (name.size() > kMaxValueName || (lpData == nullptr && cbData != 0))
            return ERROR_INVALID_PARAMETER;
        if ((k.ref.access & KEY_SET_VALUE) == 0 || Denied(k.st, k.ref)) return ERROR_ACCESS_DENIED;
        // The bytes are copied before Change is asked: if memory runs out here, no change is
        // counted and the old value stays whole.
        std::vector<BYTE> data(lpData, lpData + cbData);
        if (!k.st.Change()) return ERROR_ACCESS_DENIED;
        // Overwriting keeps the value's place in the enumeration order and the spelling of its
        // name; only type and data are replaced.
        if (Value* v = k.node->FindValue(name)) {
            v->type = dwType;
            v->data.swap(data);
        } else {
            k.node->values.push_back(Value{name, dwType, std::move(data)});
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    return OnKey(hKey, nullptr, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        const Value* v = k.node->FindValue(NameOf(lpValueName));
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        return CopyData(*v, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return OnKey(hKey, nullptr, 0, [&](Key& k) -> LSTATUS {
        if ((k.ref.access & KEY_SET_VALUE) == 0 || Denied(k.st, k.ref)) return ERROR_ACCESS_DENIED;
        Name name = NameOf(lpValueName);
        auto& values = k.node->values;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (SameName(it->name, name)) {
                // Later values move down one index. A caller that deletes while it enumerates
                // should go from the last index to the first, or keep asking for index 0.
                values.erase(it);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// The rights of hKey do not matter, as on Windows: deleting needs rights on the key itself.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // Null is refused, but an empty string passes and means the key that the handle itself is open
    // on.
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, lpSubKey, 0, [&](Key& k) -> LSTATUS {
        Node& node = *k.node;
        // A root has no parent, which is one sign that it can't be deleted. HKEY_CLASSES_ROOT does
        // have one, the Software key, so it needs the test for a predefined handle as well. Keys
        // with subkeys are refused; they have to be deleted from the bottom up.
        std::shared_ptr<Node> parent = node.parent.lock();
        // A predefined key itself ("" on a predefined handle) is never deleted.
        if (Denied(k.st, k.ref) || !parent || (k.parts.empty() && k.ref.predefined) || !node.children.empty())
            return ERROR_ACCESS_DENIED;
        // Other handles on this key see the mark on their next call and get ERROR_KEY_DELETED. The
        // node outlives the erase below, because k.node still shares it.
        node.deleted = true;
        parent->children.erase(Fold(node.name));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD /*lpReserved*/,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return OnKey(hKey, nullptr, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> LSTATUS {
        if (dwIndex >= k.node->children.size()) return ERROR_NO_MORE_ITEMS;
        // Subkeys come in the order of their folded names, whatever the order of creation. The
        // index is only a position in the map, so a key added or deleted between two calls shifts
        // those after it.
        auto it = k.node->children.begin();
        std::advance(it, dwIndex);
        LSTATUS rc = CopyName(it->second->name, lpName, lpcchName);
        if (rc != ERROR_SUCCESS) return rc;
        if (lpClass != nullptr && lpcchClass != nullptr) {
            if (*lpcchClass == 0) return ERROR_MORE_DATA;
            *lpClass = 0;
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD /*lpReserved*/,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return OnKey(hKey, nullptr, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        if (dwIndex >= k.node->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k.node->values[dwIndex];
        LSTATUS rc = CopyName(v.name, lpValueName, lpcchValueName);
        // The name is copied before the data. When the data does not fit, the name's count already
        // holds its length without the NUL; a retry must set it back to the buffer size, or
        // CopyName finds it one too small.
        return rc != ERROR_SUCCESS ? rc : CopyData(v, lpType, lpData, lpcbData);
    });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    return OnKey(hKey, nullptr, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        if (lpClass != nullptr && lpcchClass != nullptr) {
            if (*lpcchClass == 0) return ERROR_MORE_DATA;
            *lpClass = 0;
        }
        if (lpcchClass != nullptr) *lpcchClass = 0;
        const Node& n = *k.node;
        // Name lengths are in UTF-16 units without the NUL, data sizes in bytes. With subkeys "ab"
        // and "abcd" the maximum is 4, and the buffer for RegEnumKeyExW needs 5.
        size_t maxKey = 0, maxName = 0, maxData = 0;
        for (auto& c : n.children) maxKey = std::max(maxKey, c.second->name.size());
        for (auto& v : n.values) {
            maxName = std::max(maxName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        if (lpcSubKeys != nullptr) *lpcSubKeys = static_cast<DWORD>(n.children.size());
        if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxKey);
        if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
        if (lpcValues != nullptr) *lpcValues = static_cast<DWORD>(n.values.size());
        if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
        if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
        if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

// ---- test hooks ------------------------------------------------------------------------------
void PalRegistryReset() {
    Locked([](State& st) -> LSTATUS {
        // The old trees are marked before they are replaced, so handles left open answer
        // ERROR_KEY_DELETED and can still be closed. The change count is not reset: a test should
        // compare it with an earlier reading.
        for (auto& r : st.roots) MarkDeleted(r);
        st.NewRoots();
        st.readOnly = false;
        st.failChangeIn = 0;
        return ERROR_SUCCESS;
    });
}

void PalRegistrySetReadOnly(BOOL fReadOnly) {
    Locked([&](State& st) -> LSTATUS {
        st.readOnly = fReadOnly != FALSE;
        return ERROR_SUCCESS;
    });
}

void PalRegistryFailChange(long n) {
    Locked([&](State& st) -> LSTATUS {
        // Zero or a negative number turns the hook off.
        st.failChangeIn = n > 0 ? n : 0;
        return ERROR_SUCCESS;
    });
}

long PalRegistryChangeCount() {
    long n = 0;
    Locked([&](State& st) -> LSTATUS {
        n = st.changes;
        return ERROR_SUCCESS;
    });
    return n;
}
