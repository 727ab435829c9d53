// The runtime's readers of outside input: control endpoint requests (JSON from the runner), the control
// connection's bytes, and the process's command line.

#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/ZelFuzzInput.h"
#include "platform/runtime/ZelControlWire.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "runtime/ZelRuntimeOptions.h"

namespace {

// One runtime state for the whole run, never started: requests meet it as they would before start-up
// or after a stop.
ZelRuntimeState &runtimeState() {
  static ZelRuntimeState *state = new ZelRuntimeState;
  return *state;
}

// Arguments separated by NUL bytes; the first is the program name.
void options(const std::string &text) {
  std::vector<std::string> arguments;
  for (size_t start = 0;;) {
    size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char *> argv;
  for (std::string &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  zel::runtime::parseOptions(static_cast<int>(arguments.size()), argv.data(), 1);
  zel::runtime::licenseFolder(arguments[0].c_str(), arguments.size() > 1 ? arguments[1].c_str() : nullptr);
}

// The bytes of a control connection, in pieces of 1 to 16 bytes (the first byte says which), under a
// small bound.
void wire(const std::string &text) {
  zel::runtime::ControlWire w(256);
  std::string out;
  const size_t piece = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 16;
  for (size_t at = 0; at < text.size(); at += piece)
    if (!w.take(std::string_view(text).substr(at, piece), out,
                [](const zel::runtime::ControlWire::Request &r) { return r.tooLarge ? std::string("no") : r.body; }))
      break;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // getopt's complaints about unknown options would fill the fuzzer's output.
  opterr = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::fuzz::Input input(data, size);
  switch (input.selector % 3) {
    case 0:
      (void)ZelRuntimeState::Impl::answersControlRequestAtOnce(input.text);
      runtimeState().impl->handleControlRequest(input.text);
      break;
    case 1: options(input.text); break;
    default: wire(input.text); break;
  }
  return 0;
}
