// Test mode of the host: counts the heap allocations made on one thread while a scope is open
// (the plug-in's process call). Replaces the global operator new and delete of the program that
// links it; outside a scope they are plain malloc and free.
#pragma once

#include <cstdint>

namespace r7qx::host {

class AllocationCounter
{
public:
	// Counts the allocations of the calling thread while it lives.
	class Scope
	{
	public:
		Scope ();
		~Scope ();
		Scope (const Scope&) = delete;
		Scope& operator= (const Scope&) = delete;
		int64_t count () const;

	private:
		int64_t start;
		bool wasCounting;
	};

	// Allocations counted on the calling thread so far.
	static int64_t countedOnThisThread ();
};

} // namespace r7qx::host
