#pragma once

#include <QtGlobal>

#include <vector>

// Tag number -> table index, open addressing in one flat array so a lookup touches one or
// two cache lines. Keys are tag numbers that are neither 0 nor NaN; the first insert of a
// key wins.
class TagIndex
{
public:
    void Clear();
    void Reserve(qsizetype count);
    void Insert(double tag, qsizetype index);
    // The index stored for `tag`, or -1.
    qsizetype Find(double tag) const;

private:
    struct Slot
    {
        quint64 key = 0; // bit pattern of the tag number; 0 (the tag number +0.0) marks a free slot
        qint64 index = -1;
    };
    static quint64 Bits(double tag);
    static quint64 Mix(quint64 key);

    std::vector<Slot> m_slots;
    quint64 m_mask = 0;
    qsizetype m_count = 0;
};
