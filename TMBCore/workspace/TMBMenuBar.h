#pragma once
// Builds one window's menu bar from the menu table. Controller actions go straight to the document
// controller; every other item travels the window's responder chain, and each menu validates its
// items through the same chain when it opens, so an item is enabled exactly when choosing it would
// reach someone who answers it.

class QMainWindow;
class QMenuBar;

namespace TMB {

class TMBDocumentController;

QMenuBar* TMBInstallMenu(QMainWindow* window, TMBDocumentController& controller);

} // namespace TMB
