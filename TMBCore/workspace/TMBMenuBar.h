#pragma once
// Builds one window's menu bar from the menu table. Every item is a command action: choosing it sends
// its command along the window's responder chain (the controller's commands go to the controller),
// and each menu validates its items through the same chain when it opens, so an item is enabled
// exactly when choosing it would reach someone who answers it. The controller fills Open Recent.

class QMainWindow;
class QMenuBar;

namespace TMB {

class TMBDocumentController;

QMenuBar* TMBInstallMenu(QMainWindow* window, TMBDocumentController& controller);

} // namespace TMB
