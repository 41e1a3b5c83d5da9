// "explain": why the redirector sends an address where it sends it. The
// library decides (decision.h); this prints what it decided.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "decision.h"

namespace webrelay::whitelist_tool {

using fwhub::whitelist::Decision;

// Decides argument as webrelay does, against its lists: the common one and
// the one below HOME. Opens nothing but the lists and prints nothing.
Decision explain(std::string_view argument);

// Decides against the one whitelist at path, as the redirector would if it
// were its only list.
Decision explain_with(std::string_view argument, const std::string &path);

void print_explanation(const Decision &decision, std::FILE *out);

// The verdict as one word: "local", "remote" or "refused".
const char *verdict_word(const Decision &decision);

// One line: the verdict word, the deciding entry as FILE:LINE or "-", and
// the address.
void print_verdict_line(const Decision &decision, std::FILE *out);

// The deciding entry as "FILE:LINE: ENTRY", or "no entry".
std::string deciding_text(const Decision &decision);

// Whether path can be opened and read; says why not on err as "PATH: ...".
bool check_readable(const std::string &path, std::FILE *err);

// The next address of in, one a line: the line end (LF or CR LF) removed,
// empty lines passed over. False at the end of in.
bool next_address(std::FILE *in, std::string &address);

}  // namespace webrelay::whitelist_tool
