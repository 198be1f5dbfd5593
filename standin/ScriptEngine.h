// Script execution for AEGP_ExecuteScript.
#pragma once

#include <string>

namespace standin {

// Runs text in a fresh engine where the companion script (JavaScript source, or "" for
// none) has been loaded. On success *answer holds the completion value as text, as the
// host's scripting engine gives it; an error that escapes the text fails the run.
bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error);

// Whether the companion script loads; *error says why not.
bool CheckScript(const std::string& companion, std::string* error);

}  // namespace standin
