// The address of every catalogue slot, in slot order, for the tests only.
#include "slots.h"

#include "catalogue.h"

#define VQ_MESSAGE(key, text) &key,
#define VQ_MESSAGE_AS(key, other) &key,
const char **const catalogue_slots[] = {
#include "messages.def"
};
#undef VQ_MESSAGE
#undef VQ_MESSAGE_AS
