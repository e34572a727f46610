#pragma once

// The decmpfs formats: compression types, the attribute header, the inline
// form and the resource-fork form.

#include "compression/codec/CompressionType.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/DecmpfsResourceFork.h"
