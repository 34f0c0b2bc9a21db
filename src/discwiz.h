// First-launch disc wizard. Stand-in until it lands: no disc is installed.
#pragma once

// The installed disc image's path, or null when there is none.
const char* disc_wizard();
