#pragma once

#include "StateBlockCheck.h"

#include <string>

// Reading what can still be read of a damaged settings file.
namespace SettingsFileSalvage
{

// The pre-parse check's bounds for the settings file.
const StateBlockCheck::Limits& limits();

// The bytes as UTF-8, each byte that is not part of a well-formed sequence taken as the Latin-1
// character of that value (the text of a tool that wrote Latin-1), up to the first zero byte.
std::string asUtf8 (const std::string& bytes);

// What can be read of damaged XML text (UTF-8), rebuilt as text that passes the check: every
// element before the damage, closed where the text ends; an entry of a value's list (a plug-in, a
// blacklisted file, a preset: an element four levels deep) or a shallower element with a damaged
// start tag, or one too deep, is left out whole and reading goes on after it; a damaged entity in
// text is left out; declarations, comments and processing instructions are dropped.
std::string readableText (const std::string& text);

} // namespace SettingsFileSalvage
