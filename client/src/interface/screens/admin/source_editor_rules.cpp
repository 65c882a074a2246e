/*
 * Turns a stored source into editable dialog fields and the fields back into a source. The two
 * open functions fill a SourceEditor, choose_release changes its release while the dialog is open,
 * and apply_source_editor checks the fields and writes the result into the list. The editor keeps
 * the text as typed; trimming and normalising happen on the way out, so a failed apply leaves the
 * input as it was. An edit remembers a position in the list, not the source itself, so that
 * position is tested again when applying.
 */
#include "screens/admin/source_editor_rules.hpp"

#include <utility>
#include <variant>

#include "lib/playtest_helpers.hpp"
#include "lib/text.hpp"

namespace brenmoor {

SourceEditor open_source_adder(SourceKind kind) {
    SourceEditor editor;
    editor.kind = kind;
    return editor;
}

SourceEditor open_source_edit(std::size_t position, const SourceConfig& source) {
    SourceEditor editor;
    editor.editing = position;
    if (const auto* local = std::get_if<LocalSource>(&source)) {
        editor.kind = SourceKind::Local;
        editor.path = local->path;
        editor.mount = local->mount;
        editor.developers_only = local->developers_only;
        editor.wait_for_open = local->wait_for_open;
        return editor;
    }
    // With two alternatives handled here, std::get would throw if the source held neither.
    const auto& github = std::get<GithubReleaseSource>(source);
    editor.kind = SourceKind::GithubRelease;
    editor.mount = github.mount;
    editor.root = github.root;
    editor.filter = github.filter;
    // The tag stands in for the name, so the label reads "v5 (v5)" until choose_release brings the
    // list's entry.
    editor.release = ReleaseInfo{github.release_id, github.release_tag, github.release_tag};
    // The size is filled with 0; applying reads only the asset's id and name.
    editor.asset = AssetInfo{github.asset_id, github.asset_name, 0};
    editor.developers_only = github.developers_only;
    editor.wait_for_open = github.wait_for_open;
    editor.extract = github.extract;
    return editor;
}

std::string release_label(const ReleaseInfo& release) { return release.name + " (" + release.tag + ")"; }

std::string asset_label(const AssetInfo& asset) { return asset.name + " (" + size_text(asset.size) + ")"; }

std::optional<std::uint64_t> choose_release(SourceEditor& editor, const ReleaseInfo& picked) {
    // Compared before the assignment below overwrites the old id.
    const bool same = editor.release && editor.release->id == picked.id;
    editor.release = picked;
    if (same) return std::nullopt;
    // An asset belongs to one release, so keeping it would pair the new release id with a foreign
    // asset id.
    editor.asset.reset();
    return picked.id;
}

bool asset_extractable(const SourceEditor& editor) { return editor.asset && is_extractable_asset(editor.asset->name); }

namespace {

// Returns false so that a failing check can store its text and leave apply_source_editor in one
// statement.
bool fail(SourceEditor& editor, std::string error) {
    editor.error = std::move(error);
    return false;
}

}  // namespace

bool apply_source_editor(SourceEditor& editor, std::vector<SourceConfig>& sources) {
    // Both kinds have a mount, so it is checked before the branch and its error wins over a
    // missing folder or release.
    auto mount = normalize_mount_point(editor.mount);
    if (!mount) return fail(editor, "Mount at: " + mount.error().text());
    SourceConfig result;
    if (editor.kind == SourceKind::Local) {
        const std::string path(trim_white_space(editor.path));
        if (path.empty()) return fail(editor, "Enter the folder on the server.");
        result = LocalSource{path, *mount, editor.developers_only, editor.wait_for_open};
    } else {
        if (!editor.release) return fail(editor, "Choose a release.");
        if (!editor.asset) return fail(editor, "Choose an asset.");
        GithubReleaseSource github;
        github.release_id = editor.release->id;
        github.release_tag = editor.release->tag;
        github.asset_id = editor.asset->id;
        github.asset_name = editor.asset->name;
        github.mount = *mount;
        // A ticked box counts only for an asset that can be unpacked; the tick may remain from an
        // asset chosen earlier.
        github.extract = editor.extract && asset_extractable(editor);
        // Without unpacking, root and filter are not checked and stay empty in the stored source,
        // so a bad root left in the dialog cannot block the apply.
        if (github.extract) {
            auto root = normalize_mount_point(editor.root);
            if (!root) return fail(editor, "Archive root: " + root.error().text());
            github.root = *root;
            github.filter = std::string(trim_white_space(editor.filter));
        }
        github.developers_only = editor.developers_only;
        github.wait_for_open = editor.wait_for_open;
        result = std::move(github);
    }
    // The list may have shrunk since the dialog opened: position 5 in a list of 2 appends instead
    // of writing out of bounds.
    if (editor.editing && *editor.editing < sources.size()) {
        sources[*editor.editing] = std::move(result);
    } else {
        sources.push_back(std::move(result));
    }
    editor.error.reset();
    return true;
}

}  // namespace brenmoor
