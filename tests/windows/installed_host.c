/* SPDX-License-Identifier: MIT */
/* A host program as users have them: it loads the DLL by its module name
 * alone, from wherever Windows finds it, and looks up every export of the
 * .def (given as its one argument) by name and by ordinal.
 *
 *   kovra-installed-host HarrowfenKOVRA_DLL.def
 *
 * Prints the path of the DLL it loaded and the count of exports found.
 * Exits 0 when every export was found both ways at one address, 1 when one
 * was not, 2 when the DLL could not be loaded, 3 when the .def could not be
 * read or lists none. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kovra-installed-host HarrowfenKOVRA_DLL.def\n");
        return 3;
    }
    FILE* def = fopen(argv[1], "r");
    if (def == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 3;
    }
    HMODULE dll = LoadLibraryA("HarrowfenKOVRA_DLL");
    if (dll == NULL) {
        printf("HarrowfenKOVRA_DLL not loaded: error %lu\n", (unsigned long)GetLastError());
        fclose(def);
        return 2;
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(dll, path, sizeof path);
    printf("loaded %s\n", length > 0 && length < sizeof path ? path : "(path unknown)");

    int listed = 0;
    int found = 0;
    char line[256];
    while (fgets(line, sizeof line, def) != NULL) {
        char name[128];
        unsigned ordinal = 0;
        if (sscanf(line, " %127s @%u", name, &ordinal) != 2 || strncmp(name, "KOVRA_", 6) != 0) {
            continue;
        }
        ++listed;
        FARPROC by_name = GetProcAddress(dll, name);
        FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA((WORD)ordinal));
        if (by_name != NULL && by_name == by_ordinal) {
            ++found;
        } else {
            printf("%s @%u: %s\n", name, ordinal,
                   by_name == NULL ? "not found by name" : "another function at that ordinal");
        }
    }
    fclose(def);
    printf("%d of %d exports found by name and by ordinal\n", found, listed);
    FreeLibrary(dll);
    if (listed == 0) return 3;
    return found == listed ? 0 : 1;
}
