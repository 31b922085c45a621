#pragma once
// The windowed file dialogs, installed once at start-up as the file-dialog
// service.
void InstallQtFileDialogs();
