#pragma once
// The windowed message box: icon, Italian buttons, the default button.
// Installed once at start-up as the service's default; without it boxes
// are said on stderr and answered with their default button.
void InstallQtMessageBoxes();
