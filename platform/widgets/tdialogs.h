#pragma once
// The library's dialogs: MessageDlg and its types.
#include "platform/widgets/messagedlg.h"
