#pragma once

namespace tn {

// Makes the process's character type UTF-8 when the user's locale is not (the C locale of a container
// or a service that sets none): Qt keeps its text in UTF-8, but Xlib writes window titles for window
// lists in the character set of LC_CTYPE, so a Chinese title came out as Latin-1 garbage there. The
// other categories stay the user's. The environment is changed to match, so that the toolkit's own
// setlocale and the programs started from here see the same. Call first in main, before Qt starts.
void useUtf8CharacterType();

} // namespace tn
