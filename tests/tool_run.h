// Runs webrelay-whitelist in this process, its output and messages caught
// in memory, for the tool's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace testutil {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// args without the program's name; in is read as standard input and left
// open for the caller.
inline CliResult run_tool(std::vector<std::string> args, std::FILE *in) {
  args.insert(args.begin(), "webrelay-whitelist");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char *out_text = nullptr, *err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE *out = open_memstream(&out_text, &out_size);
  std::FILE *err = open_memstream(&err_text, &err_size);
  const int status =
      webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, out, err);
  std::fclose(out);
  std::fclose(err);
  CliResult result{status, std::string(out_text, out_size), std::string(err_text, err_size)};
  std::free(out_text);
  std::free(err_text);
  return result;
}

// The same with input as standard input.
inline CliResult run_cli(std::vector<std::string> args, std::string input = "") {
  static char empty[1];
  std::FILE *in = fmemopen(input.empty() ? empty : input.data(), input.size(), "r");
  CliResult result = run_tool(std::move(args), in);
  std::fclose(in);
  return result;
}

}  // namespace testutil
