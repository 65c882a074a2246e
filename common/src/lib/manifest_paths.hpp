// The rule every manifest path obeys, shared by the client (which refuses a manifest that breaks
// it before writing anything) and the server's builder (which refuses to publish such a name): a
// path that can be one safe file under the playtest folder on every platform the client runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {

// Not empty, no '\' and no ':', no control byte (below 0x20, 0x7F), every '/'-separated component
// non-empty, neither "." nor "..", not ending in "." or " ", and not a Windows device name (CON,
// PRN, AUX, NUL, COM1–COM9, LPT1–LPT9, COM¹²³, LPT¹²³, CONIN$, CONOUT$) in any letter case, with or
// without an extension.
bool is_safe_manifest_path(std::string_view path);

// A component that Windows takes for a device, whatever follows its first '.'.
bool is_windows_device_name(std::string_view component);

// The first path that is unsafe or repeats an earlier one, in list order; with `fold_case` two
// paths that differ only in letter case (Unicode simple case folding) repeat each other, as they
// do on Windows. Then the first "{P}.ptdl" of a listed P: the client's partial download of P.
std::optional<std::string> first_unsafe_manifest_path(const std::vector<std::string_view>& paths, bool fold_case);

}  // namespace brenmoor
