#pragma once
// The composition root of the main library: fills every slot through which a lower module reaches
// a higher one or the session (the list is in docs/ARCHITECTURE.md). Called when the library is
// loaded, and by test fixtures that link the modules without the library. Calling it again puts
// the same values back.
void qv_installLibrary();
