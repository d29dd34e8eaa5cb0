// What the recorder's small windows have in common: frameless, above the
// user's programs, of one fixed size, and never taking the keyboard. A
// recording is started while the user works in another program (a
// presentation, a browser); a window of ours that became active would take
// the keys meant for that program, and a Space or Return would press our
// buttons. The windows are driven by pointer and touch only.
//
// They stay in sight and in reach above a focused full-screen program and on
// every workspace, and out of task bars and window switchers, under every
// window manager: the way desktop notifications do it. The window manager
// does not manage them (override-redirect), and they are raised again
// whenever a window comes to cover them. Left to the manager, a "stay on
// top" window is drawn under a focused full-screen one by most managers, and
// belongs to one workspace.
#pragma once

class QCloseEvent;
class QWidget;

// Sets up a window after its form: flags, transparent background, fixed size,
// no keyboard focus for it or any of its widgets, on top of every other
// window while it is shown, and of the shape of what it draws.
void MakeFloatingWindow(QWidget* window);

// Refuses a window manager's close request (Alt+F4, a task bar's close) for a
// window that must stay until the user answers it or the recording ends, and
// logs why.
void RefuseCloseRequest(QWidget* window, QCloseEvent* event, const char* why);
