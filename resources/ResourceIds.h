// Resource ids of Corvel.DLL, for the resource script, the code that reads the resources and
// the tests. Plain macros: the resource compiler reads this file too.
#pragma once

// "REGISTRY": the registry script that registration applies.
#define IDR_REGISTRY_SCRIPT 101
// "TYPELIB": LoadTypeLib on the module's path, without an index, takes type library 1.
#define IDR_TYPELIB 1
// The string table's one string, the project name.
#define IDS_PROJNAME 100
