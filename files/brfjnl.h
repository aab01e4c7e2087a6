// The rollback journal of a native file pair (NAME.jnl): every change of
// the pair is whole or absent for the next process, whatever process was
// killed in between.  The rules are explained in files/brfjnl.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/brf.h"

// Starts a change of the pair: takes the header lock of NAME.dat (waiting),
// rolls back a journal that a killed writer left, and makes the following
// writes of the pair go through the journal.  Answers VS_OK or VS_LOCKED
// (the lock was refused; nothing started).  The lock is refused at once
// when this process holds it already (two access handles of one process
// exclude each other), unless held_ok is set: then a lock this process
// holds (the native driver's hold on offset 0 while it upgrades a file or
// attaches its keys) serves, and *took tells whether the lock was taken
// here.  A raw file (no header, no keys) has no journal: only the lock is
// taken, as before.
int jnl_begin(brf_access* a, bool held_ok = false, bool* took = nullptr);
// Ends the change: the journal's header is marked empty (the change is
// whole; the journal stays for the next change), or, when a write of the
// journal itself failed, what the change wrote is rolled back.  The header lock goes back when jnl_begin took it.
void jnl_end(brf_access* a);
// For readers, before they read the pair: a journal left by a killed writer
// is rolled back first (under the header lock, waited for).  Answers VS_OK
// or the status of a rollback that could not be done.
int jnl_check(brf_access* a);
// A read of the pair, from the look for a journal until what it read is
// copied: NAME.dat's header lock is taken shared (waited for), so that no
// change runs in between, and a journal a killed writer left is rolled back
// first.  Inside this process's own change or read, or while it holds the
// lock otherwise, only the look (and rollback) of jnl_check is made.
// Answers VS_OK, then *took tells whether jnl_read_end gives a lock back,
// or the status of a lock or rollback that failed.
int jnl_read_begin(brf_access* a, bool* took);
void jnl_read_end(brf_access* a, bool took);
// The same for a file block just opened (before its header is read); a
// journal marked empty that a process left is removed here too.  A journal
// that a rollback cannot trust whole (cut short, damaged, or written for
// other files than the pair's) is refused: nothing of it is applied, it
// stays, and the answer is VS_SYSTEM with the last system error's text
// naming it (the same holds for jnl_check and jnl_begin).  made: this open
// made NAME.dat, so a journal of other files names files that are gone,
// and it is removed.
int jnl_check_file(brf_file* f, bool made = false);
// What the journal beside the pair at base holds, in lines of text for the
// analyser: its header, its entries, and whether the next open rolls it
// back or refuses it, and why; empty when there is no NAME.jnl.
std::string jnl_describe(const char* base);
// Called by the record and key layers before each write of n bytes at off
// through a slot: inside a change, the bytes there go to the journal first.
// Answers VS_OK, or the status of a failed journal write (the write of the
// pair must then not be made).
// src, when given, is the buffer the write takes its bytes from.
int jnl_save(int slot, int64_t off, std::size_t n, const void* src = nullptr);
// Called after a write of the pair through a slot has succeeded whole, up
// to byte end: what the change has made of the files' lengths, which its
// commit makes safe to read through the mappings.
void jnl_wrote(int slot, int64_t end);
// Marks the next write of NAME.dat as the last write of the change of a
// (not of an enclosing one), to bytes that exist in the file: when it is
// the change's only write and lies within one page of the file and one
// page of memory, it needs no journal (see files/brfjnl.cpp).
void jnl_last_write(brf_access* a);
// Learns the lengths of NAME.dat and NAME.key that no rollback can cut off
// any more (the files' safe_len, below which they are read through their
// mappings); false when they cannot be known now without waiting.
bool jnl_learn_sizes(brf_file* f);
// Before the pair is closed: the journal this process kept goes when it
// holds no change, and what this process held of it is let go.
void jnl_close_file(brf_file* f);

// Test hook: when above 0, counts down at every write call to the pair and
// its journal (of a change and of a rollback); the call that brings it to 0
// kills the process (SIGKILL) before it writes.  0 (the default) switches
// it off.
extern long jnl_kill_countdown;
// Test hook: with it set, a kill that falls on a write of the journal that
// crosses a page boundary of the journal first writes the part up to that
// boundary (what a kill inside the write leaves).
extern bool jnl_kill_short;
// The counting point itself, called before each such write.
void jnl_write_point();
