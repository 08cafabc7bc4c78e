#pragma once
// Installs the row layouts as the makers behind QVOrphanEvent::getLayout(): message, image and
// action rows. Runs when this module is linked; calling it again is harmless.
void qv_installRowLayouts();
