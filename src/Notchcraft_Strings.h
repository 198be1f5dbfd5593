// The string table.
#pragma once

typedef enum { StrID_NONE, StrID_Name, StrID_Description, StrID_NUMTYPES } StrIDType;

extern "C" const char* GetStringPtr(int strNum);
