#pragma once

// The base of the Retopo editor's interactive tools. Each tool is an object of its own, owned by the editor,
// that holds the tool's state and event handling; what every tool shares (the edit protocol and history, the
// selection, the active tool and the routing of events) it reaches through its editor.

namespace Retopo {

class Editor;
class Viewport;

class EditorTool {
public:
    explicit EditorTool(Editor& owner);
    virtual ~EditorTool();
    EditorTool(const EditorTool&) = delete;
    EditorTool& operator=(const EditorTool&) = delete;

    // The editor that owns the tool.
    Editor& editor;
    // The editor's view.
    Viewport* viewport() const;
};

} // namespace Retopo
