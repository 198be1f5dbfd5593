// The string table.
#pragma once

typedef enum { StrID_NONE, StrID_Name, StrID_Description, StrID_NUMTYPES } StrIDType;

// C linkage as the host's string-table convention has it, yet kept out of the module's
// exported surface, which holds the two entry points only.
#if defined(__GNUC__) && !defined(_WIN32)
#define NOTCHCRAFT_HIDDEN __attribute__((visibility("hidden")))
#else
#define NOTCHCRAFT_HIDDEN
#endif

typedef struct {
  unsigned long index;
  char str[256];
} TableString;

extern "C" NOTCHCRAFT_HIDDEN const TableString g_strs[StrID_NUMTYPES];

// The text of a string id; an id outside the table gives the empty text.
extern "C" NOTCHCRAFT_HIDDEN const char* GetStringPtr(int strNum);
