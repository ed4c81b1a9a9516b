// Every catalogue slot at once, in slot order, for tests that check the
// message sets as a whole.  The installer itself names each slot by its key.
#ifndef VQ_TESTS_CATALOGUE_SLOTS_H
#define VQ_TESTS_CATALOGUE_SLOTS_H

#include <array>
#include <cstddef>

constexpr std::size_t catalogue_slot_count = 199;

extern const char **const catalogue_slots[catalogue_slot_count];

using Slots = std::array<const char *, catalogue_slot_count>;

inline Slots current_slots()
{
	Slots s{};
	for (std::size_t i = 0; i < catalogue_slot_count; ++i)
		s[i] = *catalogue_slots[i];
	return s;
}

inline Slots slots_after(void (*initialiser)())
{
	initialiser();
	return current_slots();
}

#endif
