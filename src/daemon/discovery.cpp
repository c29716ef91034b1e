/*
 * Builds the ordered list of places where the tarnix tool may be installed for a given platform
 * and environment, then returns the first one that a caller-supplied file test accepts. Platform
 * differences live in one Rules value per Os, and every function reads them through rules_for, so
 * Windows rules can be exercised on any host. When no native candidate passes and the rules allow
 * it, wsl.exe is looked for instead and reported as a Wsl launcher.
 */
#include "discovery.hpp"

#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

namespace fs = std::filesystem;

// Platform rules as data.
struct Rules {
  const char* file_name;
  const char* executables_folder;  // inside a tool environment
  char separator;
  std::vector<const char*> fixed_installs;
  bool wsl_fallback;
};

const Rules& rules_for(Os os) {
  static const Rules mac_rules{
      "tarnix", "bin", ':', {"/opt/homebrew/bin/tarnix", "/usr/local/bin/tarnix"}, false};
  static const Rules linux_rules{"tarnix", "bin", ':', {}, false};
  static const Rules windows_rules{"tarnix.exe", "Scripts", ';', {}, true};
  switch (os) {
    case Os::Mac:
      return mac_rules;
    case Os::Windows:
      return windows_rules;
    case Os::Linux:
      break;
  }
  // Linux also catches any value outside the three listed cases, so a rules object is always
  // returned.
  return linux_rules;
}

// Folders that hold one environment per tool installed by the uv tool manager.
std::vector<fs::path> tool_environment_roots(Os os, const Env& env) {
  std::vector<fs::path> roots;
  // An explicit UV_TOOL_DIR comes before the default roots; a root that appears twice is kept
  // twice.
  if (env.uv_tool_dir) roots.emplace_back(*env.uv_tool_dir);
  if (os == Os::Windows) {
    if (env.appdata) roots.push_back(fs::path(*env.appdata) / "uv" / "data" / "tools");
  } else {
    if (env.xdg_data_home) roots.push_back(fs::path(*env.xdg_data_home) / "uv" / "tools");
    if (env.home) roots.push_back(fs::path(*env.home) / ".local/share/uv/tools");
  }
  return roots;
}

}  // namespace

std::vector<fs::path> split_path(Os os, std::string_view value) {
  const char separator = rules_for(os).separator;
  // Bytes that are not UTF-8 become U+FFFD before splitting, so each folder is valid UTF-8 text.
  const std::string text = lossy_utf8(value);
  std::vector<fs::path> folders;
  std::size_t start = 0;
  // Using `<=` lets the text after the last separator be read. With ':', "/a::/b:" yields "/a" and
  // "/b", since empty pieces are skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) folders.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::vector<fs::path> tarnix_candidates(Os os, const Env& env) {
  const Rules& rules = rules_for(os);
  std::vector<fs::path> candidates;
  // This order decides the winner: the override, uv's bin folder, XDG_BIN_HOME, ~/.local/bin, uv
  // tool environments, fixed installs, then PATH. A path listed twice is tested twice.
  if (env.tarnix_override) candidates.emplace_back(*env.tarnix_override);
  if (env.uv_tool_bin_dir) candidates.push_back(fs::path(*env.uv_tool_bin_dir) / rules.file_name);
  if (env.xdg_bin_home) candidates.push_back(fs::path(*env.xdg_bin_home) / rules.file_name);
  if (env.home) candidates.push_back(fs::path(*env.home) / ".local" / "bin" / rules.file_name);
  for (const fs::path& root : tool_environment_roots(os, env))
    candidates.push_back(root / "mirvane" / rules.executables_folder / rules.file_name);
  for (const char* fixed : rules.fixed_installs) candidates.emplace_back(fixed);
  if (env.path)
    for (const fs::path& folder : split_path(os, *env.path))
      candidates.push_back(folder / rules.file_name);
  return candidates;
}

std::vector<fs::path> wsl_exe(const Env& env) {
  std::vector<fs::path> candidates;
  if (env.system_root) candidates.push_back(fs::path(*env.system_root) / "System32" / "wsl.exe");
  if (env.path)
    for (const fs::path& folder : split_path(Os::Windows, *env.path))
      candidates.push_back(folder / "wsl.exe");
  return candidates;
}

bool found_off_path(Os os, const Env& env, const fs::path& tool) {
  // This is a plain lexical path comparison, so the same file written another way does not match.
  if (env.tarnix_override && tool == fs::path(*env.tarnix_override)) return true;
  const Rules& rules = rules_for(os);
  for (const fs::path& root : tool_environment_roots(os, env))
    if (tool == root / "mirvane" / rules.executables_folder / rules.file_name) return true;
  return false;
}

std::optional<Launcher> find_tarnix(Os os, const Env& env, const FileTest& file_exists) {
  for (const fs::path& candidate : tarnix_candidates(os, env))
    if (file_exists(candidate)) return Launcher{Launcher::Kind::Native, candidate};
  // This runs only after every native candidate has failed, and only under Windows rules.
  if (rules_for(os).wsl_fallback)
    for (const fs::path& candidate : wsl_exe(env))
      if (file_exists(candidate)) return Launcher{Launcher::Kind::Wsl, candidate};
  return std::nullopt;
}

}  // namespace mirvane::daemon
