-- What PUT /api/bookings/{id} runs for one request: one statement outside a transaction.
\set n random(1, :customers)
UPDATE bookings SET start_time = :start, updated_at = NOW() WHERE id = lpad(to_hex(:n::bigint), 12, '0') AND user_id = 'bench-' || :n RETURNING id, user_id, start_time, status, notes, created_at, updated_at, created_by;
