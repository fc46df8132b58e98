// Public web pages (the account registration, the maker's support page)
// open in the user's own browser. Whether one can be started is the
// desktop's business: where none can, the user is told so with the address,
// to open by hand, instead of a click that shows nothing.
#pragma once

#include <string>

// Opens URL in the desktop's browser; false, after a warning box naming the
// address, when no browser could be started.
bool OpenOutsidePage(const std::string& URL);
