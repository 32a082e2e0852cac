// vetra-config: the program entry.

#include "app/MainDlgApp.h"

wxIMPLEMENT_APP(MainDlgApp);
