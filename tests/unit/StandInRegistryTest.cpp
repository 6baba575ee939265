// The stand-in's in-memory registry itself (native build): names, deletion, handles and their
// rights, the read-only machine hive, buffer sizes, and threads sharing the tree.
#include "platform/posix/TestHooks.h"
#include "tests/support/RegistrySnapshot.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::CountKeys;
using testing_support::Dump;
using testing_support::Snapshot;

// Returns a temporary, so a c_str() taken from it inline is valid only until the end of that full
// expression. Keep the string in a variable when the pointer is needed longer.
WString Wide(const std::string& ascii) { return testing_support::WidePath(ascii); }

// The registry tree is shared by the whole process, so it is emptied on both sides of each test.
// Keys left by one test would otherwise appear in another's snapshot.
class StandInRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { PalRegistryReset(); }
    void TearDown() override { PalRegistryReset(); }

    // Opens the key if it exists and creates it otherwise, along with missing parents. Any failure
    // becomes nullptr and the error code is lost, so tests that care about the code call Open or
    // the API itself. The caller closes the handle.
    static HKEY Create(HKEY hParent, const char* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY hKey = nullptr;
        LONG rc = RegCreateKeyExW(hParent, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                                  &hKey, disposition);
        return rc == ERROR_SUCCESS ? hKey : nullptr;
    }
    static LONG Open(HKEY hParent, const char* path, REGSAM sam, HKEY* phKey) {
        return RegOpenKeyExW(hParent, Wide(path).c_str(), 0, sam, phKey);
    }
    static LONG Set(HKEY hKey, const char* name, const char* data) {
        WString text = Wide(data);
        // The size is in bytes and includes the terminating NUL: "data" is 4 characters, so (4 +
        // 1) * 2 = 10 bytes.
        return RegSetValueExW(hKey, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }
};

TEST_F(StandInRegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    DWORD disposition = 0;
    HKEY hKey = Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\MixedCase", KEY_ALL_ACCESS, &disposition);
    ASSERT_NE(nullptr, hKey);
    EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
    EXPECT_EQ(ERROR_SUCCESS, Set(hKey, "Value", "1"));
    // Replaces the data under the name already there. The snapshot below expects one value, still
    // spelled "Value", holding "2".
    EXPECT_EQ(ERROR_SUCCESS, Set(hKey, "VALUE", "2"));
    RegCloseKey(hKey);
    // Opening under another spelling must not rename anything; the snapshot still shows the case
    // used at creation.
    hKey = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\classes\\mixedcase", KEY_ALL_ACCESS, &disposition);
    ASSERT_NE(nullptr, hKey);
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
    RegCloseKey(hKey);
    // HKEY_CLASSES_ROOT shows HKLM\Software\Classes.
    HKEY hClasses = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, "mixedCASE", KEY_READ, &hClasses));
    RegCloseKey(hClasses);
    // The two parent keys appear because creating the full path made them as well.
    EXPECT_EQ((Snapshot{{"Software", {}}, {"Software\\Classes", {}}, {"Software\\Classes\\MixedCase", {{"Value", "2"}}}}),
              Dump());
}

TEST_F(StandInRegistryTest, DeletingAKeyNeedsItToHaveNoSubkeys) {
    // Creates both A and B. The handle is closed at once, as the deletions below go by path.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "A\\B"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("A").c_str()));
    // A missing last component is reported as not found, which keeps it apart from the refusal for
    // a key that still has children.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("A\\C").c_str()));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("a\\b").c_str()));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("A").c_str()));
    EXPECT_EQ(0u, CountKeys(HKEY_LOCAL_MACHINE));
}

TEST_F(StandInRegistryTest, HandleOfADeletedKeyFailsWithoutHarm) {
    HKEY hKey = Create(HKEY_LOCAL_MACHINE, "Doomed");
    ASSERT_NE(nullptr, hKey);
    // Deletion succeeds although hKey is open. The handle then stays valid for closing, while
    // other uses report ERROR_KEY_DELETED.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("Doomed").c_str()));
    EXPECT_EQ(ERROR_KEY_DELETED, Set(hKey, "v", "x"));
    EXPECT_EQ(nullptr, Create(hKey, "Child"));
    DWORD cSubKeys = 7;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hKey));
    // The first close gave the handle up, so the second finds no such handle. The key having been
    // deleted does not change this.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(hKey));
    EXPECT_EQ(0u, CountKeys(HKEY_LOCAL_MACHINE));
    // A reset deletes every key under the handles still open.
    hKey = Create(HKEY_CURRENT_USER, "Survivor");
    PalRegistryReset();
    EXPECT_EQ(ERROR_KEY_DELETED, Set(hKey, "v", "x"));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hKey));
}

TEST_F(StandInRegistryTest, ReadOnlyMachineAllowsOnlyReading) {
    HKEY hKey = Create(HKEY_LOCAL_MACHINE, "Existing");
    ASSERT_EQ(ERROR_SUCCESS, Set(hKey, "v", "x"));
    // The switch applies to each later call and not just to later opens, which is why hKey, opened
    // with full access, is refused below.
    PalRegistrySetReadOnly(TRUE);
    EXPECT_EQ(ERROR_ACCESS_DENIED, Set(hKey, "v", "y"));  // a handle opened before is read-only too
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(hKey, Wide("v").c_str()));
    RegCloseKey(hKey);
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, "Existing", KEY_ALL_ACCESS, &hKey));
    // One write right among the rights asked for refuses the whole open; the handle is not granted
    // with the reading part alone.
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, "Existing", KEY_READ | KEY_SET_VALUE, &hKey));
    EXPECT_EQ(nullptr, Create(HKEY_LOCAL_MACHINE, "New"));
    // Refused like the line above, because this root is a view into the machine hive.
    EXPECT_EQ(nullptr, Create(HKEY_CLASSES_ROOT, "New"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("Existing").c_str()));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "Existing", KEY_READ, &hKey));
    RegCloseKey(hKey);
    hKey = Create(HKEY_LOCAL_MACHINE, "Existing", KEY_READ);  // opens, creates nothing
    EXPECT_NE(nullptr, hKey);
    RegCloseKey(hKey);
    HKEY hUser = Create(HKEY_CURRENT_USER, "Elsewhere");  // other hives stay writable
    EXPECT_NE(nullptr, hUser);
    EXPECT_EQ(ERROR_SUCCESS, Set(hUser, "v", "x"));
    RegCloseKey(hUser);
    PalRegistrySetReadOnly(FALSE);
    // The value is still "x" and no "New" key exists, so the refused calls changed nothing. The
    // key under HKEY_CURRENT_USER is not in the expected snapshot, which covers the machine hive.
    EXPECT_EQ((Snapshot{{"Existing", {{"v", "x"}}}}), Dump());
}

TEST_F(StandInRegistryTest, HandlesGrantOnlyTheRightsAskedFor) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "K"));
    HKEY hRead = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "K", KEY_READ, &hRead));
    EXPECT_EQ(ERROR_ACCESS_DENIED, Set(hRead, "v", "x"));
    // Creating a child needs a write right on the parent handle, which KEY_READ does not include.
    EXPECT_EQ(nullptr, Create(hRead, "Child"));
    // Deleting depends on the key deleted, not on the rights of the handle it is named through.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "K\\Existing"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(hRead, Wide("Existing").c_str()));
    RegCloseKey(hRead);
    HKEY hWrite = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "K", KEY_WRITE, &hWrite));
    EXPECT_EQ(ERROR_SUCCESS, Set(hWrite, "v", "x"));
    DWORD cb = 0;
    // KEY_WRITE does not include the right to query values, so even asking for the size is refused
    // on a handle that has just written the value.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(hWrite, Wide("v").c_str(), nullptr, nullptr, nullptr, &cb));
    RegCloseKey(hWrite);
}

TEST_F(StandInRegistryTest, BuffersTooSmallAskForMore) {
    HKEY hKey = Create(HKEY_LOCAL_MACHINE, "K");
    RegCloseKey(Create(hKey, "Child"));
    ASSERT_EQ(ERROR_SUCCESS, Set(hKey, "Name", "data"));
    WCHAR name[8];
    // On input cwc is the buffer's capacity in characters, counting the NUL. On success it comes
    // back as the length without it, so 6 goes in and 5 comes out. It must be set again before a
    // call that depends on it.
    DWORD cwc = 5;  // "Child" needs 6 with its NUL
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(hKey, 0, name, &cwc, nullptr, nullptr, nullptr, nullptr));
    cwc = 6;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(hKey, 0, name, &cwc, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, cwc);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(hKey, 1, name, &cwc, nullptr, nullptr, nullptr, nullptr));
    BYTE data[10];
    DWORD cb = 0, type = 0;
    // With no data buffer the call succeeds and reports the size needed. The name is asked for in
    // lower case although it was stored as "Name".
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(hKey, Wide("name").c_str(), nullptr, &type, nullptr, &cb));
    EXPECT_EQ(10u, cb);
    EXPECT_EQ(DWORD(REG_SZ), type);
    // One byte short of the 10 needed. The call fails but still writes the full size to cb, so a
    // caller can allocate and try again.
    cb = 9;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(hKey, Wide("name").c_str(), nullptr, nullptr, data, &cb));
    EXPECT_EQ(10u, cb);
    cwc = 4;  // "Name" needs 5
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(hKey, 0, name, &cwc, nullptr, nullptr, nullptr, nullptr));
    // Both capacities are reset because the calls above changed them. "Name" needs 5 characters
    // and its data exactly the 10 bytes of the buffer.
    cwc = 8;
    cb = sizeof data;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(hKey, 0, name, &cwc, nullptr, &type, data, &cb));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(hKey, 1, name, &cwc, nullptr, nullptr, nullptr, nullptr));
    // The longest subkey name is given in characters without the NUL, 5 for "Child", whereas the
    // largest data size is in bytes with the NUL, 10 for "data".
    DWORD cSubKeys = 0, cValues = 0, cwcMaxKey = 0, cbMaxData = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, &cwcMaxKey, nullptr,
                                              &cValues, nullptr, &cbMaxData, nullptr, nullptr));
    EXPECT_EQ(1u, cSubKeys);
    EXPECT_EQ(5u, cwcMaxKey);
    EXPECT_EQ(1u, cValues);
    EXPECT_EQ(10u, cbMaxData);
    RegCloseKey(hKey);
}

// Threads that create, write, read and delete keys side by side, while another enumerates
// their parent (under ThreadSanitizer in the tsan build).
TEST_F(StandInRegistryTest, ThreadsShareTheTree) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Shared"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread works below its own T key, so no thread deletes a key that another is
            // writing. What they share is the tree and the parent key.
            std::string path = "Shared\\T" + std::to_string(t) + "\\Leaf";
            for (int i = 0; i < 200; ++i) {
                HKEY hKey = Create(HKEY_LOCAL_MACHINE, path.c_str());
                if (hKey == nullptr || Set(hKey, "n", std::to_string(i).c_str()) != ERROR_SUCCESS) {
                    ADD_FAILURE() << "thread " << t << " round " << i;
                    return;
                }
                RegCloseKey(hKey);
                // Removes only Leaf. The T key made on the first round stays, so later rounds add
                // and remove a child below an existing key.
                RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(path).c_str());
            }
        });
    }
    threads.emplace_back([] {
        // The result is ignored, since the number of keys changes while the writers run. The
        // enumeration is there to walk the tree during those changes.
        for (int i = 0; i < 400; ++i) CountKeys(HKEY_LOCAL_MACHINE);
    });
    for (auto& t : threads) t.join();
    // Five keys remain whatever the interleaving: Shared and T0 to T3, each without values,
    // because every round ended by deleting its Leaf.
    Snapshot expected{{"Shared", {}}};
    for (int t = 0; t < 4; ++t) expected["Shared\\T" + std::to_string(t)] = {};
    EXPECT_EQ(expected, Dump());
}

}  // namespace
