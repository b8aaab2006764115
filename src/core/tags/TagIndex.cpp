/*
 * Finds a tag number's table position by hashing the bits of the number. Insert and Find start at
 * the same slot and step forward, wrapping at the end, until they meet the key or a free slot.
 * Both loops end only because Insert keeps at least half the slots free.
 */
#include "tags/TagIndex.h"

#include <cstring>

quint64 TagIndex::Bits(double tag)
{
    quint64 bits;
    std::memcpy(&bits, &tag, sizeof bits);
    return bits;
}

// The finaliser of splitmix64: spreads the few varying bits of whole numbers over the word.
quint64 TagIndex::Mix(quint64 key)
{
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return key;
}

void TagIndex::Clear()
{
    m_slots.clear();
    m_mask = 0;
    m_count = 0;
}

// Drops all stored keys, so Insert moves the old slots aside before calling it to grow.
void TagIndex::Reserve(qsizetype count)
{
    // At most half full, so probe runs stay short.
    std::size_t capacity = 16;
    while (capacity < std::size_t(count) * 2) capacity *= 2;
    m_slots.assign(capacity, Slot{});
    // The capacity is a power of two, so masking with capacity - 1 takes the remainder.
    m_mask = capacity - 1;
    m_count = 0;
}

void TagIndex::Insert(double tag, qsizetype index)
{
    Q_ASSERT(tag != 0 && tag == tag);
    // Sixteen slots hold eight keys; the ninth needs 18 and doubles the table to 32.
    if (std::size_t(m_count + 1) * 2 > m_slots.size()) {
        std::vector<Slot> old = std::move(m_slots);
        Reserve(m_count + 1);
        for (const Slot& s : old) {
            if (s.key == 0) continue;
            quint64 i = Mix(s.key) & m_mask;
            while (m_slots[i].key != 0) i = (i + 1) & m_mask;
            m_slots[i] = s;
            ++m_count;
        }
    }
    const quint64 key = Bits(tag);
    quint64 i = Mix(key) & m_mask;
    while (m_slots[i].key != 0) {
        if (m_slots[i].key == key) return;
        i = (i + 1) & m_mask;
    }
    m_slots[i] = Slot{key, index};
    ++m_count;
}

qsizetype TagIndex::Find(double tag) const
{
    // An empty table has no slot 0 to probe.
    if (m_slots.empty()) return -1;
    const quint64 key = Bits(tag);
    quint64 i = Mix(key) & m_mask;
    while (m_slots[i].key != 0) {
        if (m_slots[i].key == key) return qsizetype(m_slots[i].index);
        i = (i + 1) & m_mask;
    }
    return -1;
}
