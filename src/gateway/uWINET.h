#pragma once
// The gateway client's unit. Its XML value readers (GetAttribAsString,
// GetAttribAsIntger, ConvDate, ConvDateTime and the GetChildNodeValueAs...
// family) live in the platform library, where the package installation of
// the store can use them too; this header gives them under the unit's name.
#include "platform/XmlValues.h"
