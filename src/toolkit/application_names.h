#pragma once
// The names the console's settings and data folders go by: the organisation and the
// application "Veltor" (settings in ~/.config/Veltor/Veltor.conf on Linux), and the desktop
// entry the window belongs to. Called once the application object exists.

namespace veltor {

void SetApplicationNames();

}  // namespace veltor
