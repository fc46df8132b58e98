// The program's course from start to end, apart from main(): so that the
// tests can run it with their own application object.
#pragma once

#include <functional>
#include <memory>

class TOstraMainForm;

// Everything before the main window that the tests share with the program
// (main installs the message boxes and the credential store first): the
// HTTPS authority and the indicator server's root from the settings file,
// the picture store (a missing or bad Files.zip raises), grid colours and
// the date separator.
void PrepareProgram();
// PrepareProgram, then the main window and the loop; 1 with an error box
// when the preparation fails (no window is made). The window and what it
// holds are gone when this returns; the picture store is closed.
int RunProgram();
// The main window as the program makes it.
std::unique_ptr<TOstraMainForm> CreateMainForm();
