-- One customer with five bookings: the list the requests ask for is small, so that what the
-- measurement shows is the wait for the lock, not the statement.
INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
VALUES ('bench-1', 'Bench', 'Customer', 'bench-1@example.com', 'verified_email');

INSERT INTO bookings (id, user_id, start_time, status, created_by)
SELECT lpad(to_hex(k), 12, '0'), 'bench-1',
       timestamptz '2025-01-06 09:00:00+00' + (k - 1) * interval '7 days',
       'confirmed', 'bench-1'
FROM generate_series(1, 5) k;
