// Every catalogue slot at once, in slot order, for tests that check the
// message sets as a whole.  The installer itself names each slot by its key.
#ifndef VQ_CATALOGUE_CATALOGUE_SLOTS_H
#define VQ_CATALOGUE_CATALOGUE_SLOTS_H

#include <cstddef>

constexpr std::size_t catalogue_slot_count = 199;

extern const char **const catalogue_slots[catalogue_slot_count];

#endif
