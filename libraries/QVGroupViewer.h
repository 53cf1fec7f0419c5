#pragma once
// A page that shows one group of a library. Opaque for now: the page the main window
// makes answers nothing but its identity. Main thread only.

class QVGroupViewer {
public:
    virtual ~QVGroupViewer() = default;
};
