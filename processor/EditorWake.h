#pragma once

// Wakes the editor's message thread from any thread, the audio thread too: a notify never blocks
// and allocates nothing. On Linux an eventfd that the message loop watches; elsewhere nothing, and
// the editor does not rely on it.
class EditorWake
{
public:
    EditorWake() noexcept;
    ~EditorWake();

    // Readable after a notify until cleared; -1 where there is none.
    int fd() const noexcept { return handle; }

    void notify() noexcept;
    void clear() noexcept;

private:
    int handle = -1;

    EditorWake (const EditorWake&) = delete;
    EditorWake& operator= (const EditorWake&) = delete;
};
